// Dialog windows over GTK 3: the modeless dialog built from a template table,
// its controls, the modal Open-file and colour-choice dialogs, and the
// automation calls that drive the real widgets for tests.
//
// Sections: toolkit · the dialog record · signals · building · the modeless
// dialog · controls · modal dialogs · automation

#include "platform/dialog.h"

#include <SDL2/SDL.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kit_state.h"
#include "platform/lang.h"

// ---- Toolkit ---------------------------------------------------------------------------

int DialogUnitsToPixelsX(int du) { return du * 6 / 4; }
// Both scales truncate toward zero, so 10 units across give 15 pixels and 10 units down give 16
// pixels (16.25 truncated).
int DialogUnitsToPixelsY(int du) { return du * 13 / 8; }

// Compact controls, so that the template's positions (laid out for small
// native controls) hold at GTK's usual sizes.
static const char kDialogCss[] =
    ".mizarel-dialog { font-size: 8pt; }\n"
    ".mizarel-dialog button { min-height: 0; min-width: 0; padding: 0 1px; }\n"
    ".mizarel-dialog combobox button { padding: 0 4px; }\n"
    ".mizarel-dialog checkbutton, .mizarel-dialog radiobutton { padding: 0; min-height: 0; }\n"
    ".mizarel-dialog check, .mizarel-dialog radio { min-width: 12px; min-height: 12px;"
    " margin: 0 3px 0 0; padding: 0; }\n"
    ".mizarel-dialog frame > label { padding: 0 2px; }\n";

// Tries GTK on the first call only and returns the cached 1 or 0 after that. A failed start is
// never retried.
int DialogToolkitReady() {
    static int ready = -1;  // -1 until GTK was tried once
    if (ready < 0) {
        // No argc/argv are passed, so GTK reads no command-line options.
        ready = gtk_init_check(nullptr, nullptr) ? 1 : 0;
        // GTK set its own handler for a lost X connection; ours names the display.
        if (ready) KitWatchXConnection();
        // GTK takes the user's locale; numbers in the program's files are
        // always read and written with a decimal point.
        std::setlocale(LC_NUMERIC, "C");
        // The stylesheet applies to every window on the default screen, but its rules match only
        // widgets under the mizarel-dialog class that DialogCreate gives its window.
        if (ready) {
            GtkCssProvider* css = gtk_css_provider_new();
            gtk_css_provider_load_from_data(css, kDialogCss, -1, nullptr);
            gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            // The screen holds its own reference to the provider, so this local one can be
            // dropped.
            g_object_unref(css);
        }
    }
    return ready;
}

// A null pointer gives an empty string, so callers can pass an absent caption or template text
// straight through.
static std::string Utf8(const char* cp932) {
    if (cp932 == nullptr) return "";
    return KitCp932ToUtf8(cp932, static_cast<int>(std::strlen(cp932)));
}

// ---- The dialog record -------------------------------------------------------------------

struct CDialogControl {
    // Never 0: DialogCreate keeps only items whose Id is nonzero.
    int Id;
    CDialogItemKind Kind;
    // Owned by the dialog's window and destroyed with it in DialogDestroy.
    GtkWidget* pWidget;
    // Row i of the combo box matches Items[i] because DialogListAdd both appends the row and
    // pushes the text. The CP932 bytes are kept so that DialogListText can return them unchanged
    // rather than converting back from UTF-8.
    std::vector<std::string> Items;  // lists: each item's text as added (CP932)
};

// The record that DialogCreate hands out as the opaque void* handle. Every public call casts it
// back through DialogOf.
struct CDialogWindow {
    GtkWidget* pWindow = nullptr;
    GtkWidget* pFixed = nullptr;
    DialogProcedure Procedure = nullptr;
    // Raised while the program itself changes a control, so that GTK's
    // signals for that change send no command.
    int Quiet = 0;
    // Grows only inside DialogCreate, so pointers returned by ControlOf stay valid for the
    // dialog's lifetime.
    std::vector<CDialogControl> Controls;
};

static CDialogWindow* DialogOf(void* dialog) { return static_cast<CDialogWindow*>(dialog); }

// Linear search in template order, so with duplicate ids the first one wins. Id 0 returns null at
// once because no control with that id is stored.
static CDialogControl* ControlOf(void* dialog, int id) {
    if (dialog == nullptr || id == 0) return nullptr;
    for (CDialogControl& control : DialogOf(dialog)->Controls)
        if (control.Id == id) return &control;
    return nullptr;
}

// Returns null for a known id whose control is not a list, so the list calls reject buttons and
// labels.
static CDialogControl* ListOf(void* dialog, int id) {
    CDialogControl* control = ControlOf(dialog, id);
    return (control != nullptr && control->Kind == DLG_COMBO_LIST) ? control : nullptr;
}

// Reads the id stored on the widget at creation. A widget without it yields 0.
static int IdOf(gpointer widget) {
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "mizarel-id"));
}

// ---- Signals -------------------------------------------------------------------------------

// A button, check box or radio button was clicked. A radio button that GTK
// unchecks because another of its group was chosen sends nothing.
static void OnClicked(GtkButton* button, gpointer data) {
    CDialogWindow* dialog = DialogOf(data);
    if (dialog->Quiet > 0) return;
    // A radio button's clicked signal fires both for the button turned off and the one turned on.
    // Only the one now active reports, so each choice sends one command.
    if (GTK_IS_RADIO_BUTTON(button) && !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button))) return;
    // The procedure receives the record pointer, which is the same handle the caller got from
    // DialogCreate.
    dialog->Procedure(dialog, DLG_MSG_COMMAND, IdOf(button), DLG_NOTIFY_CLICKED);
}

// The chosen item's whole text as the list's tooltip: long items are cut
// with an ellipsis in the list itself.
static void ShowChosenItemAsTooltip(GtkComboBox* combo) {
    // Returns a fresh copy, or null when nothing is chosen. A null tooltip clears it.
    gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
    gtk_widget_set_tooltip_text(GTK_WIDGET(combo), text);
    g_free(text);
}

static void OnListChanged(GtkComboBox* combo, gpointer data) {
    // Runs before the Quiet check, so selections made by the program also refresh the tooltip.
    ShowChosenItemAsTooltip(combo);
    CDialogWindow* dialog = DialogOf(data);
    if (dialog->Quiet > 0) return;
    dialog->Procedure(dialog, DLG_MSG_COMMAND, IdOf(combo), DLG_NOTIFY_SELCHANGE);
}

// Enter and Escape never reach the controls: they neither close the dialog
// nor press the focused button.
static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer) {
    // Returning TRUE stops the key here. FALSE lets every other key reach the focused widget.
    switch (event->keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
        case GDK_KEY_Escape:
            return TRUE;
        default:
            return FALSE;
    }
}

// The dialog cannot be closed by the user.
static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

// ---- Building --------------------------------------------------------------------------------

// A translated caption may be longer than the Japanese one the template was
// sized for: its label is cut with an ellipsis instead of growing the control,
// and the whole text is the control's tooltip.
static GtkWidget* FitTranslatedLabel(GtkWidget* widget, CDialogItemKind kind, const char* caption) {
    // When Tr gives the caption back unchanged, the template's size is trusted and the label is
    // left as it is.
    if (widget == nullptr || caption == nullptr || Tr(caption) == caption) return widget;  // not translated
    const std::string text = Utf8(Tr(caption));
    GtkWidget* label = nullptr;
    // Finds the GtkLabel: the frame's title, the label itself, or the button's child. Any other
    // child, such as a combo box's cell view, fails the check below and is left alone.
    if (kind == DLG_GROUP_BOX)
        label = gtk_frame_get_label_widget(GTK_FRAME(widget));
    else if (kind == DLG_STATIC_TEXT)
        label = widget;
    else if (GTK_IS_BIN(widget))
        label = gtk_bin_get_child(GTK_BIN(widget));
    if (label == nullptr || !GTK_IS_LABEL(label)) return widget;
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_widget_set_tooltip_text(widget, text.c_str());
    return widget;
}

// previous and previousKind group radio buttons. Consecutive radio items share one group, and any
// other item in between starts a new group. Unknown kinds return null and the caller skips them.
static GtkWidget* MakeControl(const CDialogItem& item, GtkWidget* previous, CDialogItemKind previousKind) {
    const std::string text = Utf8(Tr(item.Text));
    switch (item.Kind) {
        case DLG_COMBO_LIST: {
            // The list keeps the template's width whatever its items: a long
            // item is cut with an ellipsis instead of widening the dialog.
            GtkWidget* combo = gtk_combo_box_text_new();
            // The list is freed below, but not the renderers it points to, which the combo box
            // still owns.
            GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
            for (GList* c = cells; c != nullptr; c = c->next) {
                g_object_set(c->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
                // A fixed width of 1 keeps an item's text from raising the list's natural width. A
                // height of -1 keeps the natural height.
                gtk_cell_renderer_set_fixed_size(GTK_CELL_RENDERER(c->data), 1, -1);
            }
            g_list_free(cells);
            return combo;
        }
        case DLG_CHECK_BOX:
            return gtk_check_button_new_with_label(text.c_str());
        case DLG_RADIO_BUTTON:
            // For example, with the template order radio, radio, check, radio, the first two form
            // one group and the last starts its own.
            if (previous != nullptr && previousKind == DLG_RADIO_BUTTON)
                return gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(previous), text.c_str());
            return gtk_radio_button_new_with_label(nullptr, text.c_str());
        case DLG_PUSH_BUTTON:
            return gtk_button_new_with_label(text.c_str());
        case DLG_GROUP_BOX:
            return gtk_frame_new(text.c_str());
        case DLG_STATIC_TEXT: {
            GtkWidget* label = gtk_label_new(text.c_str());
            gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
            gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
            return label;
        }
    }
    return nullptr;
}

// The dialog stays open for the whole run, so it goes beside the chart
// window (right of it, else left of it) where the screen has room; only when
// neither side fits is it centred, over the chart.
static void PlaceBesideMainWindow(GtkWindow* window, int widthPx) {
    // Centring is the default. Every early return below keeps it.
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (Kit.Window.pWindow == nullptr || Kit.Window.Headless) return;
    int wx = 0, wy = 0, ww = 0, wh = 0;
    SDL_GetWindowPosition(Kit.Window.pWindow, &wx, &wy);
    SDL_GetWindowSize(Kit.Window.pWindow, &ww, &wh);
    SDL_Rect screen{};
    // Uses the usable area of the chart window's display, which excludes panels. If it cannot be
    // read, the dialog stays centred.
    if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(Kit.Window.pWindow), &screen) != 0) return;
    const int gap = 12;     // window pixels between the two windows
    const int frame = 16;   // room for a window manager's border
    int x;
    // Example with screen.x 0, screen.w 1920, wx 100, ww 1000 and widthPx 300: 100+1000+12+300+16
    // = 1428 fits within 1920, so x = 1112. On the left the frame is subtracted too, so the border
    // also lands on screen.
    if (wx + ww + gap + widthPx + frame <= screen.x + screen.w)
        x = wx + ww + gap;
    else if (wx - gap - widthPx - frame >= screen.x)
        x = wx - gap - widthPx - frame;
    else
        return;
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    // Tops are aligned with the chart window. The height is never checked.
    gtk_window_move(window, x, wy);
}

// Returns null on a missing template or procedure, or if GTK cannot start. The window is built
// hidden, and the caller must call DialogShow to show it.
void* DialogCreate(const CDialogTemplate* dialogTemplate, DialogProcedure procedure) {
    if (dialogTemplate == nullptr || procedure == nullptr || !DialogToolkitReady()) return nullptr;
    CDialogWindow* dialog = new CDialogWindow;
    dialog->Procedure = procedure;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    dialog->pWindow = window;
    gtk_style_context_add_class(gtk_widget_get_style_context(window), "mizarel-dialog");
    gtk_window_set_title(GTK_WINDOW(window), Utf8(Tr(dialogTemplate->Caption)).c_str());
    // Hides the close button. The delete-event handler below also refuses closing by the window
    // manager.
    gtk_window_set_deletable(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
    PlaceBesideMainWindow(GTK_WINDOW(window), DialogUnitsToPixelsX(dialogTemplate->Width));
    g_signal_connect(window, "delete-event", G_CALLBACK(OnDeleteEvent), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(OnKeyPress), nullptr);

    dialog->pFixed = gtk_fixed_new();
    gtk_widget_set_size_request(dialog->pFixed, DialogUnitsToPixelsX(dialogTemplate->Width),
                                DialogUnitsToPixelsY(dialogTemplate->Height));
    gtk_container_add(GTK_CONTAINER(window), dialog->pFixed);

    GtkWidget* previous = nullptr;
    // Any kind other than a radio button will do, so the first radio item always starts a new
    // group.
    CDialogItemKind previousKind = DLG_STATIC_TEXT;
    for (int i = 0; i < dialogTemplate->ItemCount; ++i) {
        const CDialogItem& item = dialogTemplate->pItems[i];
        // A skipped item leaves previous unchanged, so it does not split a radio group.
        GtkWidget* widget = FitTranslatedLabel(MakeControl(item, previous, previousKind), item.Kind, item.Text);
        if (widget == nullptr) continue;
        g_object_set_data(G_OBJECT(widget), "mizarel-id", GINT_TO_POINTER(item.Id));
        // A list's height in the template includes its dropped-down part.
        const int height = item.Kind == DLG_COMBO_LIST ? -1 : DialogUnitsToPixelsY(item.Height);
        gtk_widget_set_size_request(widget, DialogUnitsToPixelsX(item.Width), height);
        gtk_fixed_put(GTK_FIXED(dialog->pFixed), widget, DialogUnitsToPixelsX(item.X),
                      DialogUnitsToPixelsY(item.Y));
        if (item.Kind == DLG_COMBO_LIST)
            g_signal_connect(widget, "changed", G_CALLBACK(OnListChanged), dialog);
        else if (item.Kind == DLG_CHECK_BOX || item.Kind == DLG_RADIO_BUTTON || item.Kind == DLG_PUSH_BUTTON)
            g_signal_connect(widget, "clicked", G_CALLBACK(OnClicked), dialog);
        // Items with Id 0, typically static labels, still appear but cannot be reached by any call
        // taking an id.
        if (item.Id != 0) dialog->Controls.push_back({item.Id, item.Kind, widget, {}});
        previous = widget;
        previousKind = item.Kind;
    }
    // Only the contents are shown here. The window itself waits for DialogShow.
    gtk_widget_show_all(dialog->pFixed);

    // The caller does not have the handle yet, so the procedure must use its own dialog argument
    // during DLG_MSG_INIT.
    procedure(dialog, DLG_MSG_INIT, 0, 0);
    return dialog;
}

// ---- The modeless dialog -------------------------------------------------------------------------

void DialogDestroy(void* dialog) {
    if (dialog == nullptr) return;
    // Destroying the window destroys every control widget inside it. The record is then freed, and
    // the handle must not be used again.
    gtk_widget_destroy(DialogOf(dialog)->pWindow);
    delete DialogOf(dialog);
}

void DialogShow(void* dialog) {
    if (dialog != nullptr) gtk_widget_show(DialogOf(dialog)->pWindow);
}

int DialogIsVisible(void* dialog) {
    return dialog != nullptr && gtk_widget_get_visible(DialogOf(dialog)->pWindow) ? 1 : 0;
}

// ---- Controls ----------------------------------------------------------------------------------

int DialogListAdd(void* dialog, int id, const char* text) {
    // Returns the new item's index, or -1 if id is not a list. A null text is added as an empty
    // item.
    CDialogControl* list = ListOf(dialog, id);
    if (list == nullptr) return -1;
    if (text == nullptr) text = "";
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(list->pWidget), Utf8(text).c_str());
    list->Items.push_back(text);
    return static_cast<int>(list->Items.size()) - 1;
}

int DialogListCount(void* dialog, int id) {
    CDialogControl* list = ListOf(dialog, id);
    return list == nullptr ? -1 : static_cast<int>(list->Items.size());
}

int DialogListSelect(void* dialog, int id, int index) {
    CDialogControl* list = ListOf(dialog, id);
    if (list == nullptr) return -1;
    // An out-of-range index becomes -1, which clears the selection. For example, with 3 items,
    // index 5 clears it and returns -1.
    if (index < 0 || index >= static_cast<int>(list->Items.size())) index = -1;
    // Quiet keeps OnListChanged from sending SELCHANGE, though it still updates the tooltip.
    ++DialogOf(dialog)->Quiet;
    gtk_combo_box_set_active(GTK_COMBO_BOX(list->pWidget), index);
    --DialogOf(dialog)->Quiet;
    return index;
}

int DialogListSelection(void* dialog, int id) {
    CDialogControl* list = ListOf(dialog, id);
    // Reports GTK's active row, which is -1 when nothing is chosen.
    return list == nullptr ? -1 : gtk_combo_box_get_active(GTK_COMBO_BOX(list->pWidget));
}

// A byte in these ranges starts a two-byte CP932 character. The next byte is its trail.
static bool IsCp932LeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Copies whole characters only, up to size-1 bytes plus a terminator, and returns the byte count.
// Example with size 4 and text "A", one two-byte character, then "B": the count goes 1, then 3,
// and "B" would need 4, so 3 bytes are copied.
int DialogListText(void* dialog, int id, int index, char* buffer, int size) {
    CDialogControl* list = ListOf(dialog, id);
    if (list == nullptr || index < 0 || index >= static_cast<int>(list->Items.size())) return -1;
    if (buffer == nullptr || size <= 0) return -1;
    const std::string& text = list->Items[index];
    size_t n = 0;
    while (n < text.size()) {
        const size_t step = IsCp932LeadByte(static_cast<unsigned char>(text[n])) ? 2 : 1;
        if (n + step > static_cast<size_t>(size - 1)) break;
        n += step;
    }
    // A lead byte at the very end of the text steps past it. For a text holding only a lead byte,
    // n becomes 2 and is clamped to 1.
    n = n > text.size() ? text.size() : n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

// Null unless id names a check box or radio button.
static GtkToggleButton* ToggleOf(void* dialog, int id) {
    CDialogControl* control = ControlOf(dialog, id);
    if (control == nullptr || (control->Kind != DLG_CHECK_BOX && control->Kind != DLG_RADIO_BUTTON))
        return nullptr;
    return GTK_TOGGLE_BUTTON(control->pWidget);
}

void DialogSetCheck(void* dialog, int id, int checked) {
    GtkToggleButton* toggle = ToggleOf(dialog, id);
    if (toggle == nullptr) return;
    // The quiet change sends no command. Setting a radio button still unsets the rest of its
    // group.
    ++DialogOf(dialog)->Quiet;
    gtk_toggle_button_set_active(toggle, checked ? TRUE : FALSE);
    --DialogOf(dialog)->Quiet;
}

int DialogGetCheck(void* dialog, int id) {
    GtkToggleButton* toggle = ToggleOf(dialog, id);
    // Unknown ids and non-toggle controls read as 0.
    return toggle != nullptr && gtk_toggle_button_get_active(toggle) ? 1 : 0;
}

// ---- Modal dialogs ---------------------------------------------------------------------------------
// A scripted answer (automation) is given by an idle callback once the real
// dialog runs its own loop; it is used once.

struct CScriptedAnswer {
    // Set by the DialogScript calls. AnswerIfScripted clears it, so one script answers only the
    // next dialog of its kind.
    int Pending = 0;
    int Accept = 0;
    std::string Path;              // Open-file: the file to choose
    GdkRGBA Color = {0, 0, 0, 1};  // colour choice: the colour to confirm
    int KeepShown = 0;             // colour choice: confirm the preselected colour
    int Tries = 0;                 // idle passes spent waiting for the chooser
};
// Shared across all dialogs and across calls, and each one holds a single pending answer.
static CScriptedAnswer ScriptedOpen;
static CScriptedAnswer ScriptedColor;

// Selects the scripted file and presses Open once the chooser reports it as
// its choice (it loads folders in the background); cancels if it never does.
static gboolean AnswerOpenFile(gpointer data) {
    GtkWidget* chooser = static_cast<GtkWidget*>(data);
    // A script with no path cancels immediately.
    if (!ScriptedOpen.Accept) {
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
    }
    // The filename is set only on the first pass. Later passes just poll until the chooser reports
    // it.
    if (ScriptedOpen.Tries++ == 0)
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), ScriptedOpen.Path.c_str());
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool ready = chosen != nullptr && ScriptedOpen.Path == chosen;
    g_free(chosen);
    // After 100000 idle passes without a match the dialog is cancelled, so a test cannot hang.
    if (ready || ScriptedOpen.Tries > 100000) {
        gtk_dialog_response(GTK_DIALOG(chooser), ready ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
    }
    // Keeps the idle callback for another pass.
    return G_SOURCE_CONTINUE;
}

// Answers on its first idle pass. With KeepShown the colour preselected from the caller's values
// is confirmed.
static gboolean AnswerChooseColor(gpointer data) {
    GtkWidget* chooser = static_cast<GtkWidget*>(data);
    if (ScriptedColor.Accept && !ScriptedColor.KeepShown)
        gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(chooser), &ScriptedColor.Color);
    gtk_dialog_response(GTK_DIALOG(chooser), ScriptedColor.Accept ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
}

// The idle source runs only once gtk_dialog_run starts its loop, so the answer reaches the real,
// running dialog.
static void AnswerIfScripted(CScriptedAnswer* script, GSourceFunc answer, GtkWidget* chooser) {
    if (!script->Pending) return;
    script->Pending = 0;
    script->Tries = 0;
    g_idle_add(answer, chooser);
}

// fileName is in and out: a non-empty value preselects that file, and it receives the chosen path.
// Returns 1 only when a path was copied.
int DialogOpenFile(void* owner, char* fileName, int size) {
    if (fileName == nullptr || size <= 0 || !DialogToolkitReady()) return 0;
    // With an owner, the chooser is modal over that dialog's window.
    GtkWindow* parent = owner != nullptr ? GTK_WINDOW(DialogOf(owner)->pWindow) : nullptr;
    GtkWidget* chooser =
        gtk_file_chooser_dialog_new(TrUtf8("開く"), parent, GTK_FILE_CHOOSER_ACTION_OPEN, TrUtf8("キャンセル(_C)"),
                                    GTK_RESPONSE_CANCEL, TrUtf8("開く(_O)"), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    // The only filter added, so the chooser lists just *.txt files.
    gtk_file_filter_set_name(filter, "Text files {*.txt}");
    gtk_file_filter_add_pattern(filter, "*.txt");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    if (fileName[0] != 0) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), fileName);

    int chosen = 0;
    AnswerIfScripted(&ScriptedOpen, AnswerOpenFile, chooser);
    // Only an existing regular file is accepted; otherwise the dialog stays.
    while (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        const bool exists = path != nullptr && g_file_test(path, G_FILE_TEST_IS_REGULAR);
        // For a path that is too long (with size 10, a 10-character path), the loop still ends,
        // but 0 is returned and fileName is left untouched.
        if (exists && std::strlen(path) < static_cast<size_t>(size)) {
            std::memcpy(fileName, path, std::strlen(path) + 1);
            chosen = 1;
        }
        g_free(path);
        if (exists) break;
    }
    gtk_widget_destroy(chooser);
    return chosen;
}

// The three ints are in and out. Only their low 8 bits are read, so 300 is taken as 44. They are
// written only when the user confirms.
int DialogChooseColor(int* red, int* green, int* blue) {
    if (red == nullptr || green == nullptr || blue == nullptr || !DialogToolkitReady()) return 0;
    GtkWidget* chooser = gtk_color_chooser_dialog_new(TrUtf8("色の設定"), nullptr);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(chooser), FALSE);
    // Alpha is fixed at 1 and the alpha control is switched off.
    const GdkRGBA current = {(*red & 255) / 255.0, (*green & 255) / 255.0, (*blue & 255) / 255.0, 1.0};
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(chooser), &current);

    AnswerIfScripted(&ScriptedColor, AnswerChooseColor, chooser);
    const int response = gtk_dialog_run(GTK_DIALOG(chooser));
    int confirmed = 0;
    if (response == GTK_RESPONSE_OK) {
        GdkRGBA chosen;
        // Rounding maps the chooser's doubles back to 0..255. For example, 127.5 becomes 128.
        gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(chooser), &chosen);
        *red = static_cast<int>(std::lround(chosen.red * 255.0));
        *green = static_cast<int>(std::lround(chosen.green * 255.0));
        *blue = static_cast<int>(std::lround(chosen.blue * 255.0));
        confirmed = 1;
    }
    gtk_widget_destroy(chooser);
    return confirmed;
}

// ---- Automation ----------------------------------------------------------------------------------------

void DialogClickItem(void* dialog, int id) {
    // Emits a real click, so the procedure gets the command through OnClicked. Lists, labels and
    // unknown ids do nothing.
    CDialogControl* control = ControlOf(dialog, id);
    if (control != nullptr && GTK_IS_BUTTON(control->pWidget))
        gtk_button_clicked(GTK_BUTTON(control->pWidget));
}

void DialogChooseListItem(void* dialog, int id, int index) {
    CDialogControl* list = ListOf(dialog, id);
    // Unlike DialogListSelect, Quiet is not raised, so the procedure receives SELCHANGE as if the
    // user chose the item.
    if (list != nullptr) gtk_combo_box_set_active(GTK_COMBO_BOX(list->pWidget), index);
}

void DialogFocusItem(void* dialog, int id) {
    if (dialog == nullptr) return;
    CDialogControl* control = ControlOf(dialog, id);
    // An unknown id focuses the window instead.
    gtk_widget_grab_focus(control != nullptr ? control->pWidget : DialogOf(dialog)->pWindow);
}

// Does nothing until the window is realized, because a synthesized event needs a GdkWindow. The
// press and release go through GTK's normal dispatch, so OnKeyPress sees them too.
void DialogSendKey(void* dialog, unsigned keysym) {
    if (dialog == nullptr) return;
    GtkWidget* window = DialogOf(dialog)->pWindow;
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    if (gdkWindow == nullptr) return;
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // The event keeps its own reference to the window, which gdk_event_free drops.
    event->key.window = GDK_WINDOW(g_object_ref(gdkWindow));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keysym;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // The first keymap entry supplies the hardware keycode and group. If the keysym has no key,
    // both stay 0.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keysym, &keys, &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    // The same event is sent again as the release.
    event->type = GDK_KEY_RELEASE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// Truncates at size-1 bytes and returns the count. For example, "Hello" with size 4 gives "Hel"
// and 3.
static int CopyText(const char* text, char* buffer, int size) {
    if (text == nullptr || buffer == nullptr || size <= 0) return -1;
    const size_t n =
        std::strlen(text) < static_cast<size_t>(size - 1) ? std::strlen(text) : static_cast<size_t>(size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

// Returns the text as GTK shows it, in UTF-8, unlike DialogListText's CP932 bytes. Id 0 reads the
// window title. Lists read row index, and other controls read their button label.
int DialogShownText(void* dialog, int id, int index, char* buffer, int size) {
    if (dialog == nullptr) return -1;
    if (id == 0) return CopyText(gtk_window_get_title(GTK_WINDOW(DialogOf(dialog)->pWindow)), buffer, size);
    CDialogControl* control = ControlOf(dialog, id);
    if (control == nullptr) return -1;
    if (control->Kind == DLG_COMBO_LIST) {
        GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(control->pWidget));
        GtkTreeIter iter;
        // A negative index or one past the last row returns -1.
        if (index < 0 || !gtk_tree_model_iter_nth_child(model, &iter, nullptr, index)) return -1;
        gchar* text = nullptr;
        gtk_tree_model_get(model, &iter, gtk_combo_box_get_entry_text_column(GTK_COMBO_BOX(control->pWidget)),
                           &text, -1);
        const int n = CopyText(text, buffer, size);
        g_free(text);
        return n;
    }
    return CopyText(gtk_button_get_label(GTK_BUTTON(control->pWidget)), buffer, size);
}

// Returns 0 before the window is realized or when it is not an X11 window.
unsigned long DialogWindowId(void* dialog) {
    if (dialog == nullptr) return 0;
    GdkWindow* window = gtk_widget_get_window(DialogOf(dialog)->pWindow);
    if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return 0;
    return static_cast<unsigned long>(gdk_x11_window_get_xid(window));
}

// Coordinates are relative to the fixed container. Id 0 measures the container itself, at (0,0).
// Null outputs are skipped, and sizes are meaningful only after GTK has laid out the dialog.
int DialogItemRect(void* dialog, int id, int* x, int* y, int* width, int* height) {
    if (dialog == nullptr) return 0;
    CDialogControl* control = ControlOf(dialog, id);
    if (id != 0 && control == nullptr) return 0;
    GtkWidget* widget = id == 0 ? DialogOf(dialog)->pFixed : control->pWidget;
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int wx = 0, wy = 0;
    gtk_widget_translate_coordinates(widget, DialogOf(dialog)->pFixed, 0, 0, &wx, &wy);
    if (x) *x = wx;
    if (y) *y = wy;
    if (width) *width = a.width;
    if (height) *height = a.height;
    return 1;
}

// Applies to the next DialogOpenFile. A null path makes it cancel.
void DialogScriptOpenFile(const char* path) {
    ScriptedOpen.Pending = 1;
    ScriptedOpen.Accept = path != nullptr ? 1 : 0;
    ScriptedOpen.Path = path != nullptr ? path : "";
}

void DialogScriptChooseColor(int accept, int red, int green, int blue) {
    ScriptedColor.Pending = 1;
    ScriptedColor.Accept = accept;
    // A negative red confirms the preselected colour. The stored Color is then ignored.
    ScriptedColor.KeepShown = red < 0 ? 1 : 0;
    ScriptedColor.Color = {(red & 255) / 255.0, (green & 255) / 255.0, (blue & 255) / 255.0, 1.0};
}
