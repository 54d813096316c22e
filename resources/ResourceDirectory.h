#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The layout through which the resource library hands out its resources.
//
// The library exports exactly one function, VelgresResourceDirectory, which
// returns a pointer to a static ResourceDirectory. Readers find it by name with
// GetProcAddress, so any library exporting that function (a test's own small
// library, for instance) can serve as the resource source.
//
// The directory grows only at its end: a reader checks `size` before touching
// a member, so older libraries keep working with newer readers. Every table is
// sorted by ascending id with no id repeated.

// One string-table entry: its number and its zero-terminated text.
struct StringEntry {
  uint32_t id;
  const char* text;
};

// The kinds of child control a dialog template holds.
enum class ControlKind : uint16_t {
  kPushButton,  // a button; kDefault marks the default one
  kEdit,        // a one-line edit, or multi-line with kMultiLine
  kComboBox,    // a drop-down list, editable with kEditable
  kListBox,
  kCheckBox,
  kText,  // static text, aligned by kCenter or kRight
  kGroupBox,
  kIcon,    // shows icon `resource`
  kBanner,  // an owner-drawn button showing bitmap `resource`
};

// Style bits of a dialog control (several may be combined).
enum ControlStyle : uint32_t {
  kControlDefault = 1u << 0,  // the default push button
  kControlHidden = 1u << 1,   // created hidden
  kControlDisabled = 1u << 2,
  kControlPassword = 1u << 3,  // edit: characters shown as bullets
  kControlReadOnly = 1u << 4,
  kControlMultiLine = 1u << 5,
  kControlNumber = 1u << 6,    // edit: digits only
  kControlSorted = 1u << 7,    // combo and list box: entries kept sorted
  kControlEditable = 1u << 8,  // combo box: the text can be typed
  kControlCenter = 1u << 9,    // static text centred
  kControlRight = 1u << 10,    // static text right-aligned
  kControlChecked = 1u << 11,  // check box ticked at start
  kControlVScroll = 1u << 12,
};

// One child of a dialog template. Positions are in dialog units.
struct DialogControl {
  uint32_t id;  // 0xFFFF for a text that is never addressed
  ControlKind kind;
  uint32_t style;
  int16_t x, y, cx, cy;
  const char* text;   // caption or initial text, never null
  uint32_t resource;  // icon or bitmap number of kIcon and kBanner, else 0
};

// Style bits of a dialog template.
enum DialogStyle : uint32_t {
  kDialogResizable = 1u << 0,  // a sizing border
  kDialogChild = 1u << 1,      // a form inside a frame: no caption
};

struct DialogResource {
  uint32_t id;
  const char* caption;
  int16_t cx, cy;  // client size in dialog units
  uint32_t style;
  const char* fontName;
  uint16_t fontPoints;
  const DialogControl* controls;
  uint32_t controlCount;
};

// Flags of a menu item.
enum MenuItemFlag : uint16_t {
  kMenuPopup = 1u << 0,  // opens the items of depth + 1 that follow it
  kMenuSeparator = 1u << 1,
  kMenuGrayed = 1u << 2,
  kMenuChecked = 1u << 3,
};

// A menu is a flat list in display order; an item belongs to the nearest
// popup before it whose depth is one less.
struct MenuItem {
  uint32_t id;
  const char* text;
  uint16_t flags;
  uint16_t depth;
};

struct MenuResource {
  uint32_t id;
  const MenuItem* items;
  uint32_t itemCount;
};

// The kinds of drawing step of a vector image.
enum class ShapeKind : uint8_t {
  kPolygon,   // closed, filled and outlined; points are x, y pairs
  kPolyline,  // open, outlined only
  kEllipse,   // points: x, y, width, height of the bounding box
  kRect,      // points: x, y, width, height
  kText,      // points: x, y, width, height of the box the text is centred in
};

// One drawing step. Colours are 0xAARRGGBB; alpha 0 means none.
struct ImageShape {
  ShapeKind kind;
  uint8_t bold;
  uint32_t fill;
  uint32_t stroke;
  float strokeWidth;
  float fontSize;
  uint32_t firstPoint;  // index into the image's points
  uint32_t pointCount;  // number of floats
  const char* text;     // kText only, else empty
};

enum class ImageKind : uint16_t { kIcon, kBitmap };

// An icon or bitmap as a vector drawing on a width x height design canvas;
// it is drawn at any size.
struct ImageResource {
  uint32_t id;
  ImageKind kind;
  uint16_t width, height;
  const ImageShape* shapes;
  uint32_t shapeCount;
  const float* points;
  uint32_t pointCount;
};

// One help page: its context number, title and HTML body.
struct HelpTopic {
  uint32_t context;
  const char* title;
  const char* html;
};

struct ResourceDirectory {
  // Size of this structure in bytes as the library was built.
  uint32_t size;
  // The string table: stringCount entries, sorted by id.
  const StringEntry* strings;
  uint32_t stringCount;
  // The tables below are sorted by their first member.
  const DialogResource* dialogs;
  uint32_t dialogCount;
  const MenuResource* menus;
  uint32_t menuCount;
  const ImageResource* images;
  uint32_t imageCount;
  const HelpTopic* helpTopics;
  uint32_t helpTopicCount;
};

// Name of the exported accessor, for GetProcAddress.
inline constexpr char kResourceDirectoryExport[] = "VelgresResourceDirectory";

using ResourceDirectoryAccessor = const ResourceDirectory* (*)();

// The number a table is sorted and searched by.
inline uint32_t ResourceKey(const StringEntry& entry) { return entry.id; }
inline uint32_t ResourceKey(const DialogResource& entry) { return entry.id; }
inline uint32_t ResourceKey(const MenuResource& entry) { return entry.id; }
inline uint32_t ResourceKey(const ImageResource& entry) { return entry.id; }
inline uint32_t ResourceKey(const HelpTopic& entry) { return entry.context; }

// Finds the entry numbered `id` in a sorted table; null when absent or when
// the table is null.
template <typename Entry>
const Entry* FindResourceEntry(const Entry* table, size_t count, uint32_t id) {
  if (table == nullptr) return nullptr;
  const Entry* end = table + count;
  const Entry* found =
      std::lower_bound(table, end, id, [](const Entry& entry, uint32_t key) { return ResourceKey(entry) < key; });
  return (found != end && ResourceKey(*found) == id) ? found : nullptr;
}

// Finds `id` in a sorted string table; null when absent or when the table is
// null.
inline const char* FindStringEntry(const StringEntry* table, size_t count, uint32_t id) {
  const StringEntry* found = FindResourceEntry(table, count, id);
  return found != nullptr ? found->text : nullptr;
}
