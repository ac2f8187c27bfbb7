"""A file manager on a test's private session bus (python3-dbusmock template): it answers
org.freedesktop.FileManager1's three calls, which dbusmock's log records."""

BUS_NAME = "org.freedesktop.FileManager1"
MAIN_OBJ = "/org/freedesktop/FileManager1"
MAIN_IFACE = "org.freedesktop.FileManager1"
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddMethods(
        MAIN_IFACE,
        [
            ("ShowItems", "ass", "", ""),
            ("ShowFolders", "ass", "", ""),
            ("ShowItemProperties", "ass", "", ""),
        ],
    )
