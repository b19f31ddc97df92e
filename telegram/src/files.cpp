/*
 * Fills the file types from the service's JSON. A derived type hands the same JSON object to the
 * reader of each of its bases and then reads its own keys, so all parts come from one flat object.
 * Keys read with at() are required and throw a JSON exception when absent, while optional ones
 * leave an empty or default value. An exception can leave the target partly filled.
 */
#include "telegram/files.h"

namespace TelegramAPI {

namespace {

// Exact and case-sensitive.
MaskPosition::Point maskPointNamed(const std::string& point) {
  if (point == "forehead") return MaskPosition::FOREHEAD;
  if (point == "eyes") return MaskPosition::EYES;
  if (point == "mouth") return MaskPosition::MOUTH;
  if (point == "chin") return MaskPosition::CHIN;
  // An unknown name is no error: the rest of the mask position is still read.
  return MaskPosition::INVALID;
}

// The service names it "thumbnail" today, "thumb" before; either is read, the current name first.
// Null is a type error; only an absent key gives the default thumbnail.
PhotoSize optionalThumb(const json& j) {
  for (const char* key : {"thumbnail", "thumb"})
    if (const auto found = j.find(key); found != j.end()) return found->get<PhotoSize>();
  return PhotoSize();
}

}  // namespace

void from_json(const json& j, BaseFile& b) {
  b.fileId = j.at("file_id").get<std::string>();
  b.fileUniqueId = j.at("file_unique_id").get<std::string>();
  // A fileSize of 0 stands for a size the service did not give.
  b.fileSize = valueNumber<uint64_t>(j, "file_size", 0);
}

void from_json(const json& j, PhotoSize& p) {
  // The cast selects the base's reader; without it this function would call itself without end.
  from_json(j, static_cast<BaseFile&>(p));
  p.width = getNumber<int32_t>(j, "width");
  p.height = getNumber<int32_t>(j, "height");
}

void from_json(const json& j, ExtendedFileInfo& e) {
  e.thumb = optionalThumb(j);
  // The default covers only an absent key: a null file_name throws a type error.
  e.fileName = j.value("file_name", std::string());
  e.mimeType = j.value("mime_type", std::string());
}

void from_json(const json& j, Animation& a) {
  from_json(j, static_cast<PhotoSize&>(a));
  from_json(j, static_cast<ExtendedFileInfo&>(a));
  a.duration = getNumber<uint32_t>(j, "duration");
}

// Adds nothing of its own, so a video needs width, height and duration just as an animation does.
void from_json(const json& j, Video& v) { from_json(j, static_cast<Animation&>(v)); }

void from_json(const json& j, Audio& a) {
  from_json(j, static_cast<BaseFile&>(a));
  from_json(j, static_cast<ExtendedFileInfo&>(a));
  a.duration = getNumber<uint32_t>(j, "duration");
  a.performer = j.value("performer", std::string());
  a.title = j.value("title", std::string());
}

void from_json(const json& j, Document& d) {
  from_json(j, static_cast<BaseFile&>(d));
  from_json(j, static_cast<ExtendedFileInfo&>(d));
}

void from_json(const json& j, VideoNote& v) {
  from_json(j, static_cast<BaseFile&>(v));
  // One length takes the place of width and height, which is why this builds on BaseFile and not
  // on PhotoSize.
  v.length = getNumber<uint32_t>(j, "length");
  v.duration = getNumber<uint32_t>(j, "duration");
  v.thumb = optionalThumb(j);
}

void from_json(const json& j, Voice& v) {
  from_json(j, static_cast<BaseFile&>(v));
  v.duration = getNumber<uint32_t>(j, "duration");
  v.mimeType = j.value("mime_type", std::string());
}

// The JSON value is itself the array of sizes, with no object around it.
void from_json(const json& j, Photo& p) { readVector(p.photoSizes, j); }

void from_json(const json& j, MaskPosition& m) {
  m.point = maskPointNamed(j.at("point").get<std::string>());
  m.xShift = getNumber<float>(j, "x_shift");
  m.yShift = getNumber<float>(j, "y_shift");
  m.scale = getNumber<float>(j, "scale");
}

void from_json(const json& j, Sticker& s) {
  from_json(j, static_cast<PhotoSize&>(s));
  s.isAnimated = j.at("is_animated").get<bool>();
  s.thumb = optionalThumb(j);
  s.emoji = j.value("emoji", std::string());
  s.setName = j.value("set_name", std::string());
  // Assigned in both cases, so a reused Sticker does not keep an earlier mask. A null
  // mask_position counts as present and throws.
  s.maskPosition = j.contains("mask_position") ? j.at("mask_position").get<MaskPosition>() : MaskPosition();
}

void from_json(const json& j, StickerSet& s) {
  s.name = j.at("name").get<std::string>();
  s.title = j.at("title").get<std::string>();
  s.isAnimated = j.at("is_animated").get<bool>();
  s.containsMask = j.at("contains_masks").get<bool>();
  // "thumb" is read before "stickers", unlike the field order.
  s.thumb = optionalThumb(j);
  readVector(s.stickers, j.at("stickers"));
}

void from_json(const json& j, UserProfilePhotos& u) {
  // Taken as the service states it, without comparing it to the number of photos read below.
  u.totalCount = getNumber<uint32_t>(j, "total_count");
  readVector(u.photos, j.at("photos"));
}

void from_json(const json& j, File& f) {
  from_json(j, static_cast<BaseFile&>(f));
  // Empty when the answer holds no path.
  f.filePath = j.value("file_path", std::string());
}

}  // namespace TelegramAPI
