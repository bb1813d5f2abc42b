#pragma once
// What commands make of the files the desktop handed over (the tokens themselves are kept by
// commands/handed_over_files.hpp): a token taken back as what staging works on, the answers
// that give the page tokens for files it was opened with or that were chosen, and what an
// import of a handed-over folder would take and how far it has gone.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/handed_over_files.hpp"
#include "core/json.hpp"
#include "record/import_record.hpp"
#include "sink/folder_import.hpp"
#include "sink/staging.hpp"

namespace veskari {

class FileChooser;
class FolderChooser;

// The sentence for a file that is no longer the one handed over, saying how to hand it over
// again as it came: "… changed after it was dropped; drop it again." (or opened with Veskari,
// or chosen).
std::string changed_message(const std::string& shown, HandOver how);

// What a token the desktop handed out stands for, as staging takes it. A plain path, whatever
// it names, is refused: "… was not handed over by the desktop; drop it or open it with Veskari.".
std::expected<StagingItem, std::string> handed_over_item(const std::string& given);

// How the files behind `given` reached the program, for the import's history: the way the
// first one came (a drop, "Open with", a file chooser, or waiting for a setup), and the file's
// name for one file or "N files" for more.
record::Source import_source(const std::vector<std::string>& given);

// Marks the files behind `given` as waiting for a setup (HandedOverFiles::mark_waited).
std::expected<void, std::string> note_waiting_files(const std::vector<std::string>& given);

// handed_over_item of each of `given`, in order.
std::vector<std::expected<StagingItem, std::string>> handed_over_items(const std::vector<std::string>& given);

// Files handed to the page: their paths as text it can show (bytes that are not UTF-8 as
// U+FFFD) and one token each for stage_sink_files, in the same order. {"paths","tokens"}.
struct HandedOverList {
  std::vector<std::string> paths;
  std::vector<std::string> tokens;
};
OrderedJson to_json(const HandedOverList& list);

// One folder handed to the page: its path as text it can show and its token for
// import_folder. {"path","token"}.
struct HandedOverFolder {
  std::string path;
  std::string token;
};
OrderedJson to_json(const HandedOverFolder& folder);

// Files the program was opened with, handed to the page now: each token is bound to the file
// its path named when the launch came.
HandedOverList hand_over_opened_files(const std::vector<HandedOverFile>& files);

// Files picked in the desktop's file chooser (several may be; it opens in
// import_start_folder()), each bound to the file its path names as it is chosen; nothing when
// the user cancelled or another chooser was open. Fails with "Could not open the file
// chooser: no window system is available." without a chooser, or with the chooser's sentence.
std::expected<std::optional<HandedOverList>, std::string> choose_import_files(FileChooser* chooser);

// The same for one folder, from the desktop's folder chooser. The token keeps the exact bytes,
// so a name that is not UTF-8 is no obstacle here. Fails with "Could not open the folder
// chooser: no window system is available." without a chooser, or with the chooser's sentence.
std::expected<std::optional<HandedOverFolder>, std::string> choose_import_folder(FolderChooser* chooser);

// A handed-over folder and what an import of it would take:
// {"token","path","files","bytes","hidden","links","other","unreadable"}.
struct FolderSurvey {
  std::string token;
  std::string path;
  FolderCount count;
};
OrderedJson to_json(const FolderSurvey& survey);

// What staging would say of each handed-over item now, and the folders among them:
// {"refusals": one sentence per item staging would refuse, in order, "folders": [survey…]}.
struct HandedOverInspection {
  std::vector<std::string> refusals;
  std::vector<FolderSurvey> folders;
};
OrderedJson to_json(const HandedOverInspection& inspection);

// Inspects each of `given` without copying anything. Plain paths are refused as by
// handed_over_item and never counted.
HandedOverInspection inspect_handed_over(const std::vector<std::string>& given);

}  // namespace veskari
