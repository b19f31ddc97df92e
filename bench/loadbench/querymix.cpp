/*
 * Makes query texts from a seeded generator, so the same seed and options give the same texts on
 * every run with the same standard library. next draws a length, then a script, then characters
 * from tables that split has cut at UTF-8 boundaries. Adding or reordering a draw changes all
 * texts that follow.
 */
#include "querymix.h"

#include "options.h"

namespace loadbench {
namespace {

std::vector<std::string> split(const char* utf8) {
  std::vector<std::string> chars;
  for (const char* p = utf8; *p;) {
    // Bytes of the form 10xxxxxx continue a character, so "é" gives n = 2; the closing zero byte
    // ends the scan.
    size_t n = 1;
    while ((static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) ++n;
    chars.emplace_back(p, n);
    p += n;
  }
  return chars;
}

const std::string SPACE = " ";
const std::vector<std::string> LETTERS = split("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
const std::vector<std::string> ASCII =
    split("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,!?-'():;\"\\/@#&*+=");
const std::vector<std::vector<std::string>> SCRIPTS = {
    split("абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЭЮЯ"),
    split("αβγδεζηθικλμνξοπρστυφχψωΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ"),
    split("😀😂😍🚀🎉👍🔥🌍🍕🐱✨❤️"),
    split("Hello мир γειά 漢字 ñandú café 😀 straße"),
};

}  // namespace

std::string QueryMix::next() {
  const double cls = unit(rng);
  size_t bytes = cls < 0.3 ? pick(1, 8) : cls < 0.8 ? pick(9, 64) : pick(65, 256);
  const bool foreign = unit(rng) < 0.25;
  if (foreign && bytes < 2) bytes = 2;
  const std::vector<std::string>& script = foreign ? SCRIPTS[pick(0, SCRIPTS.size() - 1)] : ASCII;
  std::string out;
  while (out.size() < bytes) {
    const bool space = !out.empty() && out.back() != ' ' && unit(rng) < 0.15;
    const std::string& c = space ? SPACE : script[pick(0, script.size() - 1)];
    // With 6 of 8 bytes filled, a 4-byte emoji does not fit and a one-byte letter goes in, so the
    // text ends at exactly 8.
    out += out.size() + c.size() <= bytes ? c : LETTERS[pick(0, LETTERS.size() - 1)];
  }
  if (out.back() == ' ') out.back() = 'z';  // the bot answers the text as typed; keep it non-blank at both ends
  return out;
}

std::vector<std::string> texts(const Options& opt) {
  QueryMix mix(opt.seed);
  // A fraction is dropped: 2.5 a second for 3 seconds makes 7 texts.
  std::vector<std::string> out(opt.streamS > 0 ? static_cast<size_t>(opt.rate * opt.streamS) : opt.queries);
  for (auto& t : out) t = mix.next();
  return out;
}

}  // namespace loadbench
