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

  BaseFile() = default;
  BaseFile(const json& j);
};

struct PhotoSize : BaseFile {
  int32_t width = 0;
  int32_t height = 0;

  PhotoSize() = default;
  PhotoSize(const json& j);

  // An absent thumbnail is a default PhotoSize.
  explicit operator bool() const { return width > 0 && height > 0; }
};

// Lets readVector and the JSON library's get() read the record through its constructor.
void from_json(const json& j, PhotoSize& p);

struct ExtendedFileInfo {
  PhotoSize thumb;
  std::string fileName;
  std::string mimeType;

  ExtendedFileInfo() = default;
  ExtendedFileInfo(const json& j);
};

struct Animation : PhotoSize, ExtendedFileInfo {
  uint32_t duration = 0;

  Animation() = default;
  Animation(const json& j);
};

struct Video : Animation {
  Video() = default;
  Video(const json& j) : Animation(j) {}
};

struct Audio : BaseFile, ExtendedFileInfo {
  uint32_t duration = 0;
  std::string performer;
  std::string title;

  Audio() = default;
  Audio(const json& j);
};

struct Document : BaseFile, ExtendedFileInfo {
  Document() = default;
  Document(const json& j) : BaseFile(j), ExtendedFileInfo(j) {}
};

struct VideoNote : BaseFile {
  uint32_t length = 0;
  uint32_t duration = 0;
  PhotoSize thumb;

  VideoNote() = default;
  VideoNote(const json& j);
};

struct Voice : BaseFile {
  uint32_t duration = 0;
  std::string mimeType;

  Voice() = default;
  Voice(const json& j);
};

// Read from the array of sizes the Bot API sends for one photo.
struct Photo {
  std::vector<PhotoSize> photoSizes;

  Photo() = default;
  Photo(const json& j);

  explicit operator bool() const { return !photoSizes.empty(); }
};

void from_json(const json& j, Photo& p);

struct MaskPosition {
  enum Point : int32_t { FOREHEAD = 0, EYES = 1, MOUTH = 2, CHIN = 3, INVALID = 4 };

  Point point = INVALID;
  float xShift = 0;
  float yShift = 0;
  float scale = 0;

  MaskPosition() = default;
  MaskPosition(const json& j);

  explicit operator bool() const { return point != INVALID; }
};

struct Sticker : PhotoSize {
  bool isAnimated = false;
  PhotoSize thumb;
  std::string emoji;
  std::string setName;
  MaskPosition maskPosition;

  Sticker() = default;
  Sticker(const json& j);
};

void from_json(const json& j, Sticker& s);

struct StickerSet {
  std::string name;
  std::string title;
  bool isAnimated = false;
  bool containsMask = false;
  std::vector<Sticker> stickers;
  PhotoSize thumb;

  StickerSet() = default;
  StickerSet(const json& j);
};

struct UserProfilePhotos {
  uint32_t totalCount = 0;
  std::vector<Photo> photos;

  UserProfilePhotos() = default;
  UserProfilePhotos(const json& j);
};

struct File : BaseFile {
  std::string filePath;

  File() = default;
  File(const json& j);
};

}  // namespace TelegramAPI
