// Values read by the file readers and the game reader.

#include "telegram/files.h"

#include <gtest/gtest.h>

#include <string>

#include "objects/samples.h"
#include "telegram/game.h"

namespace {

using namespace TelegramAPI;

// Turns sample JSON into file objects, photos, stickers and games, and checks the fields and the
// truth value that come out. The input comes from the samples helpers or is built in place; where
// a key has to be absent, broken or different, the test edits a local copy before reading, so no
// state passes between tests. Most reads go through get, while UserProfilePhotos is built by its
// constructor and Game is also read by from_json into an object that already holds data. Together
// the cases fix which keys may be missing and what value a field then has.
TEST(PhotoSizeReader, SizeAndTruth) {
  json j = samples::photoSize("a", 90, 51);
  j.erase("file_size");
  const auto p = j.get<PhotoSize>();
  EXPECT_EQ(p.fileId, "a");
  EXPECT_EQ(p.fileUniqueId, "ua");
  EXPECT_EQ(p.fileSize, 0u);
  EXPECT_TRUE(p);

  // In these rows a size is true when both sides are above zero: 0x51, 90x0 and -1x51 are false,
  // and 1x1 is already enough.
  struct Row {
    int width, height;
    bool truth;
  } rows[] = {{90, 51, true}, {0, 51, false}, {90, 0, false}, {-1, 51, false}, {1, 1, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    EXPECT_EQ(static_cast<bool>(samples::photoSize("a", r.width, r.height).get<PhotoSize>()), r.truth);
  }

  // 3000000000 lies above the signed 32-bit maximum of 2147483647 but below 2^32, so a size field
  // narrowed to a signed int would fail here.
  j["file_size"] = 3000000000ULL;
  EXPECT_EQ(j.get<PhotoSize>().fileSize, 3000000000u);
}

TEST(AnimationReader, AllBasesAndVideoReadsTheSame) {
  const auto a = samples::animation().get<Animation>();
  EXPECT_EQ(a.fileId, "anim");
  EXPECT_EQ(a.width, 320);
  EXPECT_EQ(a.thumb.fileId, "anim-thumb");
  EXPECT_TRUE(a.thumb);
  EXPECT_EQ(a.fileName, "loop.mp4");
  EXPECT_EQ(a.mimeType, "video/mp4");
  EXPECT_EQ(a.duration, 3u);

  // The same JSON now goes through the Video reader, so comparing with a shows that both readers
  // take these fields from the same keys.
  const auto v = samples::animation().get<Video>();
  EXPECT_EQ(v.fileId, a.fileId);
  EXPECT_EQ(v.fileSize, a.fileSize);
  EXPECT_EQ(v.height, a.height);
  EXPECT_EQ(v.thumb.fileId, a.thumb.fileId);
  EXPECT_EQ(v.fileName, a.fileName);
  EXPECT_EQ(v.duration, a.duration);

  json bare = samples::animation();
  // These three keys may be missing without an error; the thumbnail is then false and both strings
  // are empty.
  for (const char* key : {"thumb", "file_name", "mime_type"}) bare.erase(key);
  const auto b = bare.get<Animation>();
  EXPECT_FALSE(b.thumb);
  EXPECT_TRUE(b.fileName.empty() && b.mimeType.empty());
}

TEST(OtherFileReaders, Values) {
  const auto au = samples::audio().get<Audio>();
  EXPECT_EQ(au.duration, 180u);
  EXPECT_EQ(au.performer, "Band");
  EXPECT_EQ(au.title, "Song");
  EXPECT_EQ(au.thumb.fileId, "aud-thumb");

  const auto d = samples::document().get<Document>();
  EXPECT_EQ(d.fileName, "a.pdf");
  EXPECT_EQ(d.mimeType, "application/pdf");

  const auto vn = samples::videoNote().get<VideoNote>();
  EXPECT_EQ(vn.length, 240u);
  EXPECT_EQ(vn.duration, 9u);
  EXPECT_TRUE(vn.thumb);

  const auto vo = samples::voice().get<Voice>();
  EXPECT_EQ(vo.duration, 4u);
  EXPECT_EQ(vo.mimeType, "audio/ogg");

  // A File without file_size reads as size 0, just as a PhotoSize does.
  const auto f = json{{"file_id", "f"}, {"file_unique_id", "uf"}, {"file_path", "photos/1.jpg"}}.get<File>();
  EXPECT_EQ(f.filePath, "photos/1.jpg");
  EXPECT_EQ(f.fileSize, 0u);
}

TEST(PhotoReader, ReadsTheArrayInOrder) {
  // An empty array is valid input and gives a false Photo, not an exception.
  EXPECT_FALSE(json::array().get<Photo>());
  const auto p = samples::photo().get<Photo>();
  // An ASSERT stops the test here, since indexing element 2 of a shorter vector would be undefined
  // behaviour.
  ASSERT_EQ(p.photoSizes.size(), 3u);
  EXPECT_EQ(p.photoSizes[0].fileId, "p-s");
  EXPECT_EQ(p.photoSizes[2].fileId, "p-l");
  EXPECT_TRUE(p);
}

// The mapping is exact: capitalised or unknown points are INVALID without an error.
TEST(MaskPositionReader, PointMapping) {
  struct Row {
    const char* text;
    MaskPosition::Point point;
  } rows[] = {{"forehead", MaskPosition::FOREHEAD}, {"eyes", MaskPosition::EYES},    {"mouth", MaskPosition::MOUTH},
              {"chin", MaskPosition::CHIN},         {"Eyes", MaskPosition::INVALID}, {"nose", MaskPosition::INVALID},
              {"", MaskPosition::INVALID}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // A fresh sample for each row leaves the point as the one difference, so the truth value
    // checked below follows from the point.
    json j = samples::maskPosition();
    j["point"] = r.text;
    const auto m = j.get<MaskPosition>();
    EXPECT_EQ(m.point, r.point);
    EXPECT_EQ(static_cast<bool>(m), r.point != MaskPosition::INVALID);
  }
  const auto m = samples::maskPosition().get<MaskPosition>();
  EXPECT_FLOAT_EQ(m.xShift, -0.5f);
  EXPECT_FLOAT_EQ(m.yShift, 0.25f);
  EXPECT_FLOAT_EQ(m.scale, 2.0f);
}

TEST(StickerReader, WithAndWithoutMask) {
  const auto s = samples::sticker().get<Sticker>();
  EXPECT_TRUE(s.isAnimated);
  EXPECT_EQ(s.width, 512);
  EXPECT_EQ(s.thumb.fileId, "stk-thumb");
  EXPECT_EQ(s.setName, "faces");
  EXPECT_EQ(s.maskPosition.point, MaskPosition::EYES);

  json bare = samples::sticker();
  // Without mask_position the read still succeeds, and the point must be INVALID so that it can't
  // pass for a real position.
  bare.erase("mask_position");
  EXPECT_EQ(bare.get<Sticker>().maskPosition.point, MaskPosition::INVALID);
}

// The service sends "thumbnail" today; records from before, and the Parts, say "thumb".
TEST(ThumbnailKey, TheCurrentNameAndTheOldOneAreRead) {
  // Lists the thumbnail keys present in a record and the one that must win: with both there,
  // "thumbnail" is read and "thumb" is passed over.
  struct Row {
    const char* name;
    std::vector<const char*> keys;
    const char* read;  // the thumbnail's file id, "" for none
  };
  const Row rows[] = {
      {"thumbnail", {"thumbnail"}, "thumbnail"},
      {"thumb", {"thumb"}, "thumb"},
      {"both: the current name", {"thumb", "thumbnail"}, "thumbnail"},
      {"neither", {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json j = {{"file_id", "doc"}, {"file_unique_id", "u"}};
    // The file id of the stored thumbnail equals its key, so the id that is read back tells which
    // key the reader picked.
    for (const char* key : row.keys) j[key] = samples::photoSize(key);
    EXPECT_EQ(j.get<Document>().thumb.fileId, row.read);
    // With these numbers added the same object can be read as a Video, which checks a second
    // reader against the same thumbnail keys.
    j["width"] = 1;
    j["height"] = 1;
    j["duration"] = 1;
    EXPECT_EQ(j.get<Video>().thumb.fileId, row.read);
  }
}

TEST(StickerSetReader, ContainsMasksAndThumbBeforeStickers) {
  json j{{"name", "faces"},
         {"title", "Faces"},
         {"is_animated", false},
         {"contains_masks", true},
         {"stickers", json::array({samples::sticker(), samples::sticker()})},
         {"thumb", samples::photoSize("set")}};
  const auto s = j.get<StickerSet>();
  EXPECT_TRUE(s.containsMask);
  EXPECT_EQ(s.stickers.size(), 2u);
  EXPECT_EQ(s.thumb.fileId, "set");

  // With both keys broken, the error is the thumbnail's: it is read first.
  j["thumb"] = nullptr;
  // The exception type tells the two keys apart: a null thumb gives type_error, while looking up a
  // missing key with at() in nlohmann json gives out_of_range.
  j.erase("stickers");
  EXPECT_THROW(j.get<StickerSet>(), json::type_error);
}

TEST(UserProfilePhotosReader, ArrayOfArrays) {
  // The outer array has one entry per photo and the inner one holds that photo's sizes, so this
  // input means two photos with two sizes and one size.
  const UserProfilePhotos u(
      json{{"total_count", 2},
           {"photos", json::array({json::array({samples::photoSize("a"), samples::photoSize("b")}),
                                   json::array({samples::photoSize("c")})})}});
  EXPECT_EQ(u.totalCount, 2u);
  ASSERT_EQ(u.photos.size(), 2u);
  EXPECT_EQ(u.photos[0].photoSizes.size(), 2u);
  ASSERT_EQ(u.photos[1].photoSizes.size(), 1u);
  EXPECT_EQ(u.photos[1].photoSizes[0].fileId, "c");
}

TEST(GameReader, OptionalKeysAndFullRead) {
  Game g;
  // from_json fills an existing object, unlike get, so g can be read into twice and leftovers from
  // the first read would show.
  from_json(samples::game(), g);
  EXPECT_EQ(g.title, "Snake");
  EXPECT_EQ(g.photo.photoSizes.size(), 3u);
  EXPECT_EQ(g.text, "Score: 3");
  EXPECT_EQ(g.animation.fileId, "anim");

  // A second read must not keep the first one's text and animation.
  from_json(json{{"title", "T"}, {"description", "D"}, {"photo", json::array()}}, g);
  EXPECT_TRUE(g.text.empty());
  EXPECT_TRUE(g.animation.fileId.empty());
  // The width is checked besides the file id, because a reset that cleared just the strings would
  // leave the sample's 320 here.
  EXPECT_EQ(g.animation.width, 0);
  EXPECT_FALSE(g.photo);
  EXPECT_EQ(samples::game().get<Game>().title, "Snake");
}

}  // namespace
