# Writes the desktop entry at install time, naming the installed launcher by
# its full path. Set by the install rule of Install.cmake:
#   MIZAREL_ENTRY_TEMPLATE      mizarel.desktop.in
#   MIZAREL_ENTRY_WORK          a folder of the build tree for the generated file
#   MIZAREL_LAUNCHER            the launcher's installed path
#   MIZAREL_ENTRY_DESTINATION   the installed applications folder

# Desktop entry strings escape the backslash. In Exec an argument holding a
# reserved character is quoted, and inside the quotes ", `, $ and \ take a
# backslash (applied before the string escape); a literal % is written %%.
string(REPLACE "\\" "\\\\" tryexec "${MIZAREL_LAUNCHER}")
set(exec "${MIZAREL_LAUNCHER}")
if(exec MATCHES "[^A-Za-z0-9/._+,:@=-]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
set(MIZAREL_ENTRY_EXEC "${exec}")
set(MIZAREL_ENTRY_TRYEXEC "${tryexec}")

# One generated file per prefix, so that two installations from the same
# build tree (a test, a package) never write the same file.
string(MD5 key "${MIZAREL_LAUNCHER}")
set(entry "${MIZAREL_ENTRY_WORK}/desktop-${key}/mizarel.desktop")
configure_file("${MIZAREL_ENTRY_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${MIZAREL_ENTRY_DESTINATION}" TYPE FILE FILES "${entry}")
