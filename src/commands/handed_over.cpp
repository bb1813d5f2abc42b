/*
 * Translates between the page's tokens and the files behind them. Going out, opened or chosen
 * files are put in the handed_over_files() store, and the page gets displayable paths with
 * matching tokens. Coming back, handed_over_item redeems a token into the StagingItem that staging
 * works on, and inspect_handed_over builds on it to report refusals and folder counts. The exact
 * path bytes stay on this side; the text made by lossy_utf8 is for showing only and must not be
 * used to open a file.
 */
#include "commands/handed_over.hpp"

#include <utility>

#include "commands/app_context.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"

namespace veskari {

// OpenWith and Chooser return from the switch; Drop leaves it for the last return, which also
// gives the function a result on every path.
std::string changed_message(const std::string& shown, HandOver how) {
  switch (how) {
    case HandOver::OpenWith:
      return fill(_("{file} changed after it was opened with Veskari; open it with Veskari again."), {{"file", shown}});
    case HandOver::Chooser:
      return fill(_("{file} changed after it was chosen; choose it again."), {{"file", shown}});
    case HandOver::Drop:
      break;
  }
  return fill(_("{file} changed after it was dropped; drop it again."), {{"file", shown}});
}

// Redeeming yields the identity recorded at hand-over, not a new one, so staging can compare it
// with what is there now. The sentence for a changed file is prepared here, where the way it
// arrived is still known.
std::expected<StagingItem, std::string> handed_over_item(const std::string& given) {
  auto handed = handed_over_files().redeem(given);
  if (!handed)
    return std::unexpected(
        fill(_("{file} was not handed over by the desktop; drop it or open it with Veskari."), {{"file", given}}));
  std::string shown = lossy_utf8(handed->file.path);
  // Must come before the return, which moves `shown` into the item.
  std::string changed = changed_message(shown, handed->how);
  return StagingItem{handed->file.path, std::move(shown), handed->file.identity, std::move(changed)};
}

// Only the first token decides the kind. An empty list, or a first token the store does not know,
// leaves the default: Drop with an empty label.
record::Source import_source(const std::vector<std::string>& given) {
  record::Source source{record::SourceKind::Drop, ""};
  if (given.empty()) return source;
  if (auto first = handed_over_files().redeem(given.front())) {
    switch (first->how) {
      case HandOver::Drop: source.kind = record::SourceKind::Drop; break;
      case HandOver::OpenWith: source.kind = record::SourceKind::OpenWith; break;
      case HandOver::Chooser: source.kind = record::SourceKind::Chooser; break;
    }
    // Set after the switch so that having waited for a setup overrides the way the file arrived.
    if (first->waited) source.kind = record::SourceKind::Waiting;
    if (given.size() == 1) source.label = std::filesystem::path(first->file.path).filename().string();
  }
  return source;
}

// Tokens the store does not know are passed over, so this never reports an error.
std::expected<void, std::string> note_waiting_files(const std::vector<std::string>& given) {
  handed_over_files().mark_waited(given);
  return {};
}

// One bad token does not stop the rest: result i belongs to token i, whether it is an item or an
// error.
std::vector<std::expected<StagingItem, std::string>> handed_over_items(const std::vector<std::string>& given) {
  std::vector<std::expected<StagingItem, std::string>> items;
  items.reserve(given.size());
  for (const auto& token : given) items.push_back(handed_over_item(token));
  return items;
}

OrderedJson to_json(const HandedOverList& list) { return OrderedJson{{"paths", list.paths}, {"tokens", list.tokens}}; }

OrderedJson to_json(const HandedOverFolder& folder) {
  return OrderedJson{{"path", folder.path}, {"token", folder.token}};
}

HandedOverList hand_over_opened_files(const std::vector<HandedOverFile>& files) {
  HandedOverList list;
  list.paths.reserve(files.size());
  for (const auto& file : files) list.paths.push_back(lossy_utf8(file.path));
  // hand_out rather than remember: the files already carry the identity taken at launch, and
  // reading it again here could bind a token to a file that has since taken the path.
  list.tokens = handed_over_files().hand_out(files, HandOver::OpenWith);
  return list;
}

std::expected<std::optional<HandedOverList>, std::string> choose_import_files(FileChooser* chooser) {
  if (!chooser)
    return std::unexpected(std::string(_("Could not open the file chooser: no window system is available.")));
  auto chosen = chooser->choose_files(_("Add files"), import_start_folder());
  if (!chosen) return std::unexpected(chosen.error());
  // Two layers: the outer expected holds the chooser's failure, the inner optional is empty when
  // nothing was chosen, which is not an error.
  if (!*chosen) return std::nullopt;
  std::vector<std::string> paths;
  HandedOverList list;
  for (const auto& path : **chosen) {
    paths.push_back(path.native());
    list.paths.push_back(lossy_utf8(path.native()));
  }
  // The exact bytes go to the store and the readable text to the page; both lists are filled in
  // one loop, so paths[i] and tokens[i] name the same file.
  list.tokens = handed_over_files().remember(paths, HandOver::Chooser);
  return list;
}

std::expected<std::optional<HandedOverFolder>, std::string> choose_import_folder(FolderChooser* chooser) {
  if (!chooser)
    return std::unexpected(std::string(_("Could not open the folder chooser: no window system is available.")));
  auto chosen = chooser->choose_folder(_("Add a folder"), import_start_folder());
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::nullopt;
  const std::string& path = (*chosen)->native();
  // remember returns one token per path, so front() exists for this one-element list.
  return HandedOverFolder{lossy_utf8(path), handed_over_files().remember({path}, HandOver::Chooser).front()};
}

OrderedJson to_json(const FolderSurvey& survey) {
  return OrderedJson{{"token", survey.token},
                     {"path", survey.path},
                     {"files", survey.count.files},
                     {"bytes", survey.count.bytes},
                     {"hidden", survey.count.hidden},
                     {"links", survey.count.links},
                     {"other", survey.count.other},
                     {"unreadable", survey.count.unreadable}};
}

OrderedJson to_json(const HandedOverInspection& inspection) {
  OrderedJson folders = OrderedJson::array();
  for (const auto& folder : inspection.folders) folders.push_back(to_json(folder));
  return OrderedJson{{"refusals", inspection.refusals}, {"folders", std::move(folders)}};
}

// A token that cannot be redeemed adds its error and is skipped. Otherwise refusal and folder are
// checked separately, so one item may appear in both lists, and an item that does not open as a
// folder adds no survey.
HandedOverInspection inspect_handed_over(const std::vector<std::string>& given) {
  HandedOverInspection inspection;
  for (const auto& token : given) {
    auto item = handed_over_item(token);
    if (!item) {
      inspection.refusals.push_back(item.error());
      continue;
    }
    if (auto refused = staging_refusal(*item)) inspection.refusals.push_back(*refused);
    auto folder = open_handed_over_folder(*item);
    if (!folder) continue;
    inspection.folders.push_back(FolderSurvey{token, item->shown, count_folder(folder->get())});
  }
  return inspection;
}

}  // namespace veskari
