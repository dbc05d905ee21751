// Dialog windows over GTK 3: a modeless dialog built from a template table in
// dialog units, its controls addressed by id, and the modal Open-file and
// colour-choice dialogs.
//
// Sections: templates · procedure and messages · the modeless dialog ·
// controls · modal dialogs · automation (tests and end-to-end drivers)
//
// Conventions every caller relies on:
//  - All text handed in is CP932 bytes; it is converted to UTF-8 only for GTK.
//    List item texts come back exactly as they were added.
//  - A dialog handle is a void*; null stands for "no dialog" and every call
//    taking one then does nothing (or answers -1 / 0).
//  - Changing a control from the program (setting a check, a selection) sends
//    no command; only the user's actions (and the automation calls that stand
//    for them) do.
//  - GTK events are served by the kit's message processing (KitProcessMessages),
//    so the procedure runs between two frames.
#pragma once

// ---- Templates -------------------------------------------------------------------
// Positions and sizes are dialog units: x pixels = du * 6 / 4, y pixels =
// du * 13 / 8 (rounded down), measured from the client area's top-left.

enum CDialogItemKind {
    DLG_COMBO_LIST,    // drop-down list without typing; height includes the dropped list
    DLG_CHECK_BOX,     // checks itself when clicked
    DLG_RADIO_BUTTON,  // consecutive radio buttons form one group
    DLG_PUSH_BUTTON,
    DLG_GROUP_BOX,    // frame with a caption; id 0
    DLG_STATIC_TEXT,  // id 0
};

struct CDialogItem {
    CDialogItemKind Kind;
    int Id;             // control id, 0 for frames and static text
    const char* Text;   // CP932 caption, "" for lists
    int X, Y;           // dialog units
    int Width, Height;  // dialog units
};

struct CDialogTemplate {
    const char* Caption;  // CP932
    int Width, Height;    // dialog units of the client area
    const CDialogItem* pItems;
    int ItemCount;
};

// Pixels of a horizontal / vertical length in dialog units.
int DialogUnitsToPixelsX(int du);
int DialogUnitsToPixelsY(int du);

// ---- Procedure and messages ---------------------------------------------------------

constexpr int DLG_MSG_INIT = 1;     // once, from DialogCreate, before it returns (id, notification 0)
constexpr int DLG_MSG_COMMAND = 2;  // a control acted: id, notification

constexpr int DLG_NOTIFY_CLICKED = 0;    // a button, check box or radio button was clicked
constexpr int DLG_NOTIFY_SELCHANGE = 1;  // the user chose another item of a list

// The dialog procedure: one function receives the initialisation and every
// command. Returns 1 when it handled the message, 0 otherwise.
typedef int (*DialogProcedure)(void* dialog, int message, int id, int notification);

// ---- The modeless dialog ---------------------------------------------------------------

// Opens GTK once (on the X display of $DISPLAY). 0 when there is no display.
int DialogToolkitReady();
// Builds the dialog from the template, hidden and centred on the screen, then
// calls the procedure with DLG_MSG_INIT. Null when there is no display.
// The dialog has no close box and ignores the window manager's close, Enter
// and Escape; it lives until DialogDestroy.
void* DialogCreate(const CDialogTemplate* dialogTemplate, DialogProcedure procedure);
// Destroys the dialog and its controls.
void DialogDestroy(void* dialog);
// Shows the dialog where it is, without moving or resizing it.
void DialogShow(void* dialog);
// 1 while the dialog is shown.
int DialogIsVisible(void* dialog);

// ---- Controls ------------------------------------------------------------------------------

// Appends an item to a list; its index, or -1.
int DialogListAdd(void* dialog, int id, const char* text);
// Number of items of a list, or -1.
int DialogListCount(void* dialog, int id);
// Selects item index; an index outside the items clears the selection and
// returns -1, else returns index.
int DialogListSelect(void* dialog, int id, int index);
// Selected index, or -1 when nothing is selected.
int DialogListSelection(void* dialog, int id);
// Copies item index's text (as added, at most size - 1 bytes, cut on a CP932
// character boundary) and returns its length in bytes; -1 when there is no
// such item.
int DialogListText(void* dialog, int id, int index, char* buffer, int size);
// Sets / reads the check of a check box or radio button (1 checked, 0 not).
// Checking a radio button unchecks the others of its group.
void DialogSetCheck(void* dialog, int id, int checked);
int DialogGetCheck(void* dialog, int id);

// ---- Modal dialogs --------------------------------------------------------------------------
// Both hold the caller (and so the frame loop) until the user closes them.

// Open-file dialog: filter "Text files {*.txt}" with pattern *.txt, existing
// files only. fileName holds the last chosen name on entry (preselected when
// not empty) and the chosen full path on return. 1 = chosen, 0 = cancelled
// (also when the path does not fit into size bytes; fileName is then kept).
// The path is the file system's own bytes, fit for fopen.
int DialogOpenFile(void* owner, char* fileName, int size);
// Colour choice with the colour (0..255 each) preselected and the custom
// editor available. 1 = confirmed, with the chosen colour in red, green,
// blue; 0 = cancelled, the values untouched.
int DialogChooseColor(int* red, int* green, int* blue);

// ---- Automation (tests and end-to-end drivers) --------------------------------------------
// These act on the real widgets through GTK's own signal paths, as a user would.

// Clicks a button, check box or radio button.
void DialogClickItem(void* dialog, int id);
// Chooses an item of a list as the user would from its drop-down.
void DialogChooseListItem(void* dialog, int id, int index);
// Gives the control the keyboard focus (0 = the window itself).
void DialogFocusItem(void* dialog, int id);
// Sends a key press and release (an X keysym) to the dialog window.
constexpr unsigned DLG_KEY_RETURN = 0xff0d;
constexpr unsigned DLG_KEY_ESCAPE = 0xff1b;
void DialogSendKey(void* dialog, unsigned keysym);
// Copies the UTF-8 text GTK shows: the window title (id 0), a control's
// caption, or a list's item index. Its length, or -1.
int DialogShownText(void* dialog, int id, int index, char* buffer, int size);
// X11 window id of the dialog (0 when not on X11 or not realised).
unsigned long DialogWindowId(void* dialog);
// A control's rectangle in pixels relative to the dialog's client area (id 0:
// the client area itself); 0 when there is no such control.
int DialogItemRect(void* dialog, int id, int* x, int* y, int* width, int* height);
// Answers the next modal dialog opened by DialogOpenFile / DialogChooseColor
// without a user: the real dialog opens, takes the answer and closes.
// path null = cancel; accept 0 = cancel; red -1 = confirm the preselected colour.
void DialogScriptOpenFile(const char* path);
void DialogScriptChooseColor(int accept, int red, int green, int blue);
