#include "telegram/files.h"

namespace TelegramAPI {

namespace {

// Exact and case-sensitive; file-local so that it does not clash with the chat type mapping.
MaskPosition::Point fromString(const std::string& point) {
  if (point == "forehead") return MaskPosition::FOREHEAD;
  if (point == "eyes") return MaskPosition::EYES;
  if (point == "mouth") return MaskPosition::MOUTH;
  if (point == "chin") return MaskPosition::CHIN;
  return MaskPosition::INVALID;
}

// "thumb": null is a type error; only an absent key gives the default thumbnail.
PhotoSize optionalThumb(const json& j) { return j.contains("thumb") ? PhotoSize(j.at("thumb")) : PhotoSize(); }

}  // namespace

BaseFile::BaseFile(const json& j)
    : fileId(j.at("file_id").get<std::string>()),
      fileUniqueId(j.at("file_unique_id").get<std::string>()),
      fileSize(valueNumber<uint64_t>(j, "file_size", 0)) {}

PhotoSize::PhotoSize(const json& j)
    : BaseFile(j), width(getNumber<int32_t>(j, "width")), height(getNumber<int32_t>(j, "height")) {}

void from_json(const json& j, PhotoSize& p) { p = PhotoSize(j); }

ExtendedFileInfo::ExtendedFileInfo(const json& j)
    : thumb(optionalThumb(j)),
      fileName(j.value("file_name", std::string())),
      mimeType(j.value("mime_type", std::string())) {}

Animation::Animation(const json& j) : PhotoSize(j), ExtendedFileInfo(j), duration(getNumber<uint32_t>(j, "duration")) {}

Audio::Audio(const json& j)
    : BaseFile(j),
      ExtendedFileInfo(j),
      duration(getNumber<uint32_t>(j, "duration")),
      performer(j.value("performer", std::string())),
      title(j.value("title", std::string())) {}

VideoNote::VideoNote(const json& j)
    : BaseFile(j),
      length(getNumber<uint32_t>(j, "length")),
      duration(getNumber<uint32_t>(j, "duration")),
      thumb(optionalThumb(j)) {}

Voice::Voice(const json& j)
    : BaseFile(j), duration(getNumber<uint32_t>(j, "duration")), mimeType(j.value("mime_type", std::string())) {}

Photo::Photo(const json& j) { readVector(photoSizes, j); }

void from_json(const json& j, Photo& p) { p = Photo(j); }

MaskPosition::MaskPosition(const json& j)
    : point(fromString(j.at("point").get<std::string>())),
      xShift(getNumber<float>(j, "x_shift")),
      yShift(getNumber<float>(j, "y_shift")),
      scale(getNumber<float>(j, "scale")) {}

Sticker::Sticker(const json& j)
    : PhotoSize(j),
      isAnimated(j.at("is_animated").get<bool>()),
      thumb(optionalThumb(j)),
      emoji(j.value("emoji", std::string())),
      setName(j.value("set_name", std::string())),
      maskPosition(j.contains("mask_position") ? MaskPosition(j.at("mask_position")) : MaskPosition()) {}

void from_json(const json& j, Sticker& s) { s = Sticker(j); }

StickerSet::StickerSet(const json& j)
    : name(j.at("name").get<std::string>()),
      title(j.at("title").get<std::string>()),
      isAnimated(j.at("is_animated").get<bool>()),
      containsMask(j.at("contains_masks").get<bool>()) {
  // "thumb" is read before "stickers", unlike the field order.
  thumb = optionalThumb(j);
  readVector(stickers, j.at("stickers"));
}

UserProfilePhotos::UserProfilePhotos(const json& j) : totalCount(getNumber<uint32_t>(j, "total_count")) {
  readVector(photos, j.at("photos"));
}

File::File(const json& j) : BaseFile(j), filePath(j.value("file_path", std::string())) {}

}  // namespace TelegramAPI
