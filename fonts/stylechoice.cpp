/*
 * Turns the operator's setting, given as JSON or as one comma-separated string, into a list of
 * style titles. Both forms of chooseStyles() gather the titles first and leave the judging to
 * checked(), which throws or hands the list back in its order. An absent setting and "all" skip
 * that check and come straight from the style table.
 */
#include "stylechoice.h"

#include <algorithm>

#include "jsonexcerpt.h"
#include "styles.h"

namespace {

std::string titleList() {
  std::string out;
  for (const std::string& title : allStyles()) out += (out.empty() ? "" : ", ") + title;
  return out;
}

// `name` is the setting as the operator wrote it, "fonts" or "--fonts", and opens each message.
std::vector<std::string> checked(std::vector<std::string> titles, const std::string& name) {
  if (titles.empty()) throw StyleChoiceError(name + " names no style; list at least one, or say \"all\"");
  if (titles.size() > MAX_STYLES)
    throw StyleChoiceError(name + " names " + std::to_string(titles.size()) + " styles; an answer holds at most " +
                           std::to_string(MAX_STYLES));
  const auto& all = allStyles();
  for (size_t i = 0; i < titles.size(); ++i) {
    const std::string& title = titles[i];
    if (std::find(all.begin(), all.end(), title) == all.end())
      throw StyleChoiceError(name + ": no style is called " + stringExcerpt(title) + "; the styles are " + titleList());
    // Searches only the titles before this one, so the second of two equal titles is the one
    // refused.
    if (std::find(titles.begin(), titles.begin() + static_cast<std::ptrdiff_t>(i), title) !=
        titles.begin() + static_cast<std::ptrdiff_t>(i))
      throw StyleChoiceError(name + ": " + stringExcerpt(title) + " stands twice");
  }
  return titles;
}

}  // namespace

std::vector<std::string> chooseStyles(const nlohmann::json* setting) {
  if (!setting) return defaultStyles();
  if (setting->is_string() && setting->get_ref<const std::string&>() == "all") return allStyles();
  if (!setting->is_array())
    throw StyleChoiceError("fonts must be \"all\" or an array of style titles, not " + jsonExcerpt(*setting));
  std::vector<std::string> titles;
  for (const auto& title : *setting) {
    if (!title.is_string())
      throw StyleChoiceError("fonts must list style titles as strings, not " + jsonExcerpt(title));
    titles.push_back(title.get<std::string>());
  }
  return checked(std::move(titles), "fonts");
}

std::vector<std::string> chooseStyles(const std::string& list) {
  if (list == "all") return allStyles();
  std::vector<std::string> titles;
  for (size_t from = 0; from <= list.size();) {
    size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    std::string title = list.substr(from, comma - from);
    // A piece of blanks alone gives npos here and is emptied; the next line then erases from npos
    // + 1, which is 0. So "Bold, ,WIDE" yields two titles.
    title.erase(0, title.find_first_not_of(' '));
    title.erase(title.find_last_not_of(' ') + 1);
    if (!title.empty()) titles.push_back(std::move(title));
    from = comma + 1;
  }
  return checked(std::move(titles), "--fonts");
}
