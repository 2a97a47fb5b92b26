"""Under ThreadSanitizer the GTK probes skip findings inside the system
libraries (gtk.tsan.supp beside this file); imported for that effect."""
import os

if "TSAN_OPTIONS" in os.environ:
    os.environ["TSAN_OPTIONS"] += " suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                  "gtk.tsan.supp")
