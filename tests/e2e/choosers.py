"""The real file chooser, answered from the keyboard as a user would.

The program's choosers are GTK's own dialog (GtkFileChooserNative falls back to it where no
desktop portal runs, as here), a window of the program's process. A test reaches it with
xdotool: Ctrl+A selects every file of the folder shown, Ctrl+L opens the location field,
Enter takes what was typed or selected, Down moves into the list, Alt+S is the "Select"
button of a folder chooser (the folder shown, when nothing is selected), Escape cancels.

- ``pictures_folder(desktop)``: makes the pictures folder that the desktop's user folders
  (user-dirs.dirs) name, where the import choosers open, and answers its path.
- ``notifications_while_choosing(cls)``: the stand-in notification server
  (``VESKARI_E2E_NOTIFICATION_SERVER``) for a class whose chooser takes the focus from the
  program's window, so that a finished import is told by a notification.
- ``FileChooser``: mixed into a ``unittest.TestCase`` whose class has ``desktop`` and ``app``;
  its ``dialogs``, ``chooser``, ``press`` and ``type_location`` find and answer the dialog, and
  its ``tearDown`` cancels whatever dialog a failed case left open, so the next starts clean.
"""

import os
import subprocess

from tests.e2e.common import wait_until
from tests.e2e.display import dialog_windows, window_name, xdotool


def pictures_folder(desktop) -> str:
    """Makes ``~/Bilder`` the desktop's pictures folder (named in user-dirs.dirs), empty."""
    pictures = os.path.join(os.path.realpath(desktop.home), "Bilder")
    os.makedirs(pictures)
    with open(os.path.join(desktop.config_home, "user-dirs.dirs"), "w") as f:
        f.write('XDG_PICTURES_DIR="$HOME/Bilder"\n')
    return pictures


def notifications_while_choosing(cls) -> None:
    """Starts the stand-in notification server on ``cls.desktop``, stopped by a class cleanup."""
    cls.notifications = subprocess.Popen([os.environ["VESKARI_E2E_NOTIFICATION_SERVER"]], env=cls.desktop.env,
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    cls.addClassCleanup(lambda: (cls.notifications.stdin.close(), cls.notifications.wait(30),
                                 cls.notifications.stdout.close()))
    assert cls.notifications.stdout.readline().strip() == "ready"


class FileChooser:
    """The chooser of ``self.app`` on ``self.desktop``, for a ``unittest.TestCase``."""

    def tearDown(self):
        for dialog in self.dialogs():
            self.press(dialog, "Escape")
        self.wait_closed()
        super().tearDown()

    def dialogs(self) -> list:
        """The program's dialog windows now open, by X window id."""
        return dialog_windows(self.desktop, self.app.pid)

    def chooser(self, title=None) -> str:
        """Waits for the one dialog, checks its title when one is given, and answers its id."""
        found = []

        def one():
            found[:] = self.dialogs()
            return len(found) == 1

        wait_until(one, 30, "the chooser")
        if title is not None:
            self.assertEqual(window_name(self.desktop, found[0]), title)
        return found[0]

    def press(self, window, *keys) -> None:
        """Focuses ``window`` (a dialog's or another window's id) and presses ``keys`` in turn."""
        xdotool(self.desktop, "windowfocus", "--sync", str(int(window, 16)))
        for key in keys:
            xdotool(self.desktop, "key", "--clearmodifiers", key)

    def type_location(self, dialog, text) -> None:
        """Types ``text`` into the location field and takes it."""
        self.press(dialog, "ctrl+l")
        xdotool(self.desktop, "type", "--delay", "20", text)
        self.press(dialog, "Return")

    def wait_closed(self) -> None:
        """Waits until no dialog of the program is open."""
        wait_until(lambda: not self.dialogs(), 30, "the chooser to close")
