#pragma once

#include <cstddef>

#include "resources/ResourceDirectory.h"

// The dialog, menu, image and help tables, generated at build time from the
// resource scripts beside this file (tools/rescomp.py); each sorted by number.
extern const DialogResource kDialogTable[];
extern const size_t kDialogTableSize;
extern const MenuResource kMenuTable[];
extern const size_t kMenuTableSize;
extern const ImageResource kImageTable[];
extern const size_t kImageTableSize;
extern const HelpTopic kHelpTable[];
extern const size_t kHelpTableSize;
