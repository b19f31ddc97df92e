/*
 * Plain records for files and what is built from them, up to a whole sticker set, each filled by
 * its own from_json overload. Inheritance shares the identifiers and size, while thumbnails are
 * members with identifiers of their own. Overloads go by static type, so a Video passed as a
 * BaseFile& is read by the BaseFile overload alone.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json.h"

namespace TelegramAPI {

struct BaseFile {
  std::string fileId;
  std::string fileUniqueId;
  uint64_t fileSize = 0;
};

void from_json(const json& j, BaseFile& b);

struct PhotoSize : BaseFile {
  int32_t width = 0;
  int32_t height = 0;

  // An absent thumbnail is a default PhotoSize.
  explicit operator bool() const { return width > 0 && height > 0; }
};

void from_json(const json& j, PhotoSize& p);

// Not a BaseFile itself, so Animation, which also derives from PhotoSize, inherits just one fileId
// and the name stays unambiguous.
struct ExtendedFileInfo {
  PhotoSize thumb;
  std::string fileName;
  std::string mimeType;
};

void from_json(const json& j, ExtendedFileInfo& e);

// Its bool is PhotoSize's: with a fileId set but width 0 it still tests false.
struct Animation : PhotoSize, ExtendedFileInfo {
  uint32_t duration = 0;
};

void from_json(const json& j, Animation& a);

struct Video : Animation {};

void from_json(const json& j, Video& v);

struct Audio : BaseFile, ExtendedFileInfo {
  uint32_t duration = 0;
  std::string performer;
  std::string title;
};

void from_json(const json& j, Audio& a);

struct Document : BaseFile, ExtendedFileInfo {};

void from_json(const json& j, Document& d);

struct VideoNote : BaseFile {
  uint32_t length = 0;
  uint32_t duration = 0;
  PhotoSize thumb;
};

void from_json(const json& j, VideoNote& v);

struct Voice : BaseFile {
  uint32_t duration = 0;
  std::string mimeType;
};

void from_json(const json& j, Voice& v);

// Read from the array of sizes the Bot API sends for one photo.
struct Photo {
  std::vector<PhotoSize> photoSizes;

  // Looks at the count only: a single 0x0 size makes this true, though that size itself tests
  // false.
  explicit operator bool() const { return !photoSizes.empty(); }
};

void from_json(const json& j, Photo& p);

struct MaskPosition {
  enum Point : int32_t { FOREHEAD = 0, EYES = 1, MOUTH = 2, CHIN = 3, INVALID = 4 };

  // Has to start at INVALID: zero is FOREHEAD, so a zeroed point would test true.
  Point point = INVALID;
  float xShift = 0;
  float yShift = 0;
  float scale = 0;

  explicit operator bool() const { return point != INVALID; }
};

void from_json(const json& j, MaskPosition& m);

struct Sticker : PhotoSize {
  bool isAnimated = false;
  PhotoSize thumb;
  std::string emoji;
  std::string setName;
  MaskPosition maskPosition;
};

void from_json(const json& j, Sticker& s);

struct StickerSet {
  std::string name;
  std::string title;
  bool isAnimated = false;
  bool containsMask = false;
  std::vector<Sticker> stickers;
  PhotoSize thumb;
};

void from_json(const json& j, StickerSet& s);

struct UserProfilePhotos {
  uint32_t totalCount = 0;
  std::vector<Photo> photos;
};

void from_json(const json& j, UserProfilePhotos& u);

struct File : BaseFile {
  std::string filePath;
};

void from_json(const json& j, File& f);

}  // namespace TelegramAPI
