/*
 * Checks and searches the tables of the resource directory that the platform's resource instance
 * provides. Each lookup fetches the directory again and refuses one smaller than the full
 * structure, so no table field is read past its end. IsUsable also requires every table to be
 * non-empty and strictly sorted by key, and every image's shapes to stay inside its point array.
 */
#include "framework/ResourceLibrary.h"

#include <cstddef>

#include "platform/ResourceStrings.h"

using platform::GetResourceDirectory;

namespace framework {

namespace {

// The directory when it is large enough to hold every table, else null.
const ResourceDirectory* FullDirectory() {
  const ResourceDirectory* directory = GetResourceDirectory(nullptr);
  if (directory == nullptr || directory->size < sizeof(ResourceDirectory)) return nullptr;
  return directory;
}

template <typename Entry>
bool IsSortedTable(const Entry* table, uint32_t count) {
  // A missing or empty table fails the check, so every table must hold at least one entry.
  if (table == nullptr || count == 0) return false;
  for (uint32_t i = 1; i < count; ++i) {
    // Using >= rejects duplicates as well as disorder: keys 1, 2, 2 fail.
    if (ResourceKey(table[i - 1]) >= ResourceKey(table[i])) return false;
  }
  return true;
}

bool AreImagesWhole(const ImageResource* images, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const ImageResource& image = images[i];
    // Zero width or height is refused because Render divides by both.
    if (image.shapes == nullptr || image.points == nullptr || image.width == 0 || image.height == 0) {
      return false;
    }
    for (uint32_t s = 0; s < image.shapeCount; ++s) {
      const ImageShape& shape = image.shapes[s];
      // Written as a subtraction so the sum cannot overflow: with 10 points, first 8 and count 3
      // fail because 3 > 10 - 8.
      if (shape.firstPoint > image.pointCount || shape.pointCount > image.pointCount - shape.firstPoint ||
          shape.text == nullptr) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool ResourceLibrary::IsUsable() {
  const ResourceDirectory* d = FullDirectory();
  return d != nullptr && IsSortedTable(d->strings, d->stringCount) && IsSortedTable(d->dialogs, d->dialogCount) &&
         IsSortedTable(d->menus, d->menuCount) && IsSortedTable(d->images, d->imageCount) &&
         IsSortedTable(d->helpTopics, d->helpTopicCount) && AreImagesWhole(d->images, d->imageCount);
}

const DialogResource* ResourceLibrary::FindDialog(UINT id) {
  const ResourceDirectory* d = FullDirectory();
  return d != nullptr ? FindResourceEntry(d->dialogs, d->dialogCount, id) : nullptr;
}

const MenuResource* ResourceLibrary::FindMenu(UINT id) {
  const ResourceDirectory* d = FullDirectory();
  return d != nullptr ? FindResourceEntry(d->menus, d->menuCount, id) : nullptr;
}

const ImageResource* ResourceLibrary::FindImage(UINT id) {
  const ResourceDirectory* d = FullDirectory();
  return d != nullptr ? FindResourceEntry(d->images, d->imageCount, id) : nullptr;
}

const HelpTopic* ResourceLibrary::FindHelpTopic(UINT context) {
  const ResourceDirectory* d = FullDirectory();
  return d != nullptr ? FindResourceEntry(d->helpTopics, d->helpTopicCount, context) : nullptr;
}

}  // namespace framework
