// Installed applications: desktop entries found in the data folders, by
// desktop-file identifier, and the action-name check.
#define Y_LOG_DOMAIN "Yexa-YIO"
#include <yio/yio.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <yexa/ycxx.hpp>
#include "yrefcount-private.h"

// Every application is a desktop entry today; YAppInfo is the part that
// any kind of application would share.
struct _YAppInfo {
  y::RefCount ref_count;
  std::string id;
};

struct _YDesktopAppInfo : _YAppInfo {
  std::string filename;
  YKeyFile* key_file = nullptr;
};

namespace {

constexpr const char kGroup[] = "Desktop Entry";
constexpr const char kSuffix[] = ".desktop";

// A desktop file found by the search, before it is read.
struct FoundEntry {
  std::string id;
  std::string path;
};

// The state of one search over every applications folder.
struct EntrySearch {
  std::set<std::string> ids;                  // identifiers already taken
  std::set<std::pair<dev_t, ino_t>> folders;  // folders already entered
  std::vector<FoundEntry> found;
};

bool name_is_desktop_file(const std::string& name) {
  const size_t n = sizeof kSuffix - 1;
  return name.size() > n && name.compare(name.size() - n, n, kSuffix) == 0;
}

std::vector<std::string> folder_list_sorted(const std::string& folder) {
  std::vector<std::string> names;
  YDir* dir = y_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return names;  // missing or unreadable: nothing installed there
  while (const ychar* name = y_dir_read_name(dir)) names.emplace_back(name);
  y_dir_close(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Adds the desktop files below `folder`, whose identifiers begin with
// `prefix`. Symbolic links are followed; a folder reached twice (a link
// loop) is entered only once.
void search_folder(EntrySearch& search, const std::string& folder, const std::string& prefix) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (!search.folders.insert({st.st_dev, st.st_ino}).second) return;
  for (const std::string& name : folder_list_sorted(folder)) {
    std::string path = folder + "/" + name;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      search_folder(search, path, prefix + name + "-");
    } else if (S_ISREG(st.st_mode) && name_is_desktop_file(name)) {
      // Only regular files: reading a pipe or a device could block.
      std::string id = prefix + name;
      if (search.ids.insert(id).second) search.found.push_back({std::move(id), std::move(path)});
    }
  }
}

// The applications folders in order of precedence. Relative folders in
// the environment are ignored, as the base-directory convention says.
std::vector<std::string> applications_folders() {
  std::vector<std::string> out;
  auto add = [&out](const ychar* data_dir) {
    if (data_dir && data_dir[0] == '/') out.push_back(std::string(data_dir) + "/applications");
  };
  add(y_get_user_data_dir());
  for (const ychar* const* d = y_get_system_data_dirs(); d && *d; d++) add(*d);
  return out;
}

std::vector<FoundEntry> entries_find() {
  EntrySearch search;
  for (const std::string& folder : applications_folders()) search_folder(search, folder, "");
  return std::move(search.found);
}

YDesktopAppInfo* desktop_app_info_load(const std::string& id, const std::string& path,
                                       YError** error) {
  YKeyFile* kf = y_key_file_new();
  if (!y_key_file_load_from_file(kf, path.c_str(), Y_KEY_FILE_NONE, error)) {
    y_key_file_free(kf);
    return nullptr;
  }
  if (!y_key_file_has_group(kf, kGroup)) {
    y_key_file_free(kf);
    y_set_error(error, Y_KEY_FILE_ERROR, Y_KEY_FILE_ERROR_GROUP_NOT_FOUND,
                "Desktop file “%s” has no group “%s”", path.c_str(), kGroup);
    return nullptr;
  }
  auto* info = new YDesktopAppInfo;
  info->id = id;
  info->filename = path;
  info->key_file = kf;
  return info;
}

bool desktop_app_info_is_hidden(YDesktopAppInfo* info) {
  return y_desktop_app_info_get_boolean(info, "Hidden");
}

}  // namespace

YAppInfo** y_app_info_get_all(void) {
  std::vector<YAppInfo*> apps;
  for (const FoundEntry& entry : entries_find()) {
    YDesktopAppInfo* info = desktop_app_info_load(entry.id, entry.path, nullptr);
    if (!info) continue;
    if (desktop_app_info_is_hidden(info)) {
      y_app_info_unref(info);
      continue;
    }
    apps.push_back(info);
  }
  YAppInfo** out = y_new(YAppInfo*, apps.size() + 1);
  std::copy(apps.begin(), apps.end(), out);
  out[apps.size()] = nullptr;
  return out;
}

void y_app_info_list_free(YAppInfo** list) {
  if (!list) return;
  for (YAppInfo** p = list; *p; p++) y_app_info_unref(*p);
  y_free(list);
}

YAppInfo* y_app_info_ref(YAppInfo* info) {
  y_return_val_if_fail(info != nullptr, nullptr);
  info->ref_count.ref();
  return info;
}

void y_app_info_unref(YAppInfo* info) {
  if (!info || !info->ref_count.unref()) return;
  auto* desktop = static_cast<YDesktopAppInfo*>(info);
  y_key_file_free(desktop->key_file);
  delete desktop;
}

const ychar* y_app_info_get_id(YAppInfo* info) {
  y_return_val_if_fail(info != nullptr, nullptr);
  return info->id.c_str();
}

YDesktopAppInfo* y_app_info_get_desktop(YAppInfo* info) {
  y_return_val_if_fail(info != nullptr, nullptr);
  return static_cast<YDesktopAppInfo*>(info);
}

YAppInfo* y_desktop_app_info_get_app_info(YDesktopAppInfo* info) {
  return info;
}

YDesktopAppInfo* y_desktop_app_info_new(const ychar* desktop_id) {
  y_return_val_if_fail(desktop_id != nullptr, nullptr);
  for (const FoundEntry& entry : entries_find()) {
    if (entry.id != desktop_id) continue;
    // The first file with the identifier decides, whatever it holds.
    YDesktopAppInfo* info = desktop_app_info_load(entry.id, entry.path, nullptr);
    if (info && desktop_app_info_is_hidden(info)) {
      y_app_info_unref(info);
      return nullptr;
    }
    return info;
  }
  return nullptr;
}

YDesktopAppInfo* y_desktop_app_info_new_from_filename(const ychar* filename, YError** error) {
  y_return_val_if_fail(filename != nullptr, nullptr);
  y::CharPtr base(y_path_get_basename(filename));
  return desktop_app_info_load(base.get(), filename, error);
}

const ychar* y_desktop_app_info_get_filename(YDesktopAppInfo* info) {
  y_return_val_if_fail(info != nullptr, nullptr);
  return info->filename.c_str();
}

yboolean y_desktop_app_info_get_boolean(YDesktopAppInfo* info, const ychar* key) {
  y_return_val_if_fail(info != nullptr && key != nullptr, FALSE);
  YError* error = nullptr;
  yboolean value = y_key_file_get_boolean(info->key_file, kGroup, key, &error);
  if (error) {
    y_error_free(error);
    return FALSE;
  }
  return value;
}

ychar** y_desktop_app_info_list_actions(YDesktopAppInfo* info) {
  y_return_val_if_fail(info != nullptr, nullptr);
  ysize n = 0;
  ychar** names = y_key_file_get_string_list(info->key_file, kGroup, "Actions", &n, nullptr);
  if (!names) return y_new0(ychar*, 1);
  // Drop the empty names that ";;" or a lone ";" leave.
  ysize kept = 0;
  for (ysize i = 0; i < n; i++) {
    if (names[i][0] == '\0')
      y_free(names[i]);
    else
      names[kept++] = names[i];
  }
  names[kept] = nullptr;
  return names;
}

yboolean y_action_name_is_valid(const ychar* action_name) {
  y_return_val_if_fail(action_name != nullptr, FALSE);
  if (action_name[0] == '\0') return FALSE;
  for (const ychar* p = action_name; *p; p++)
    if (!y_ascii_isalnum(*p) && *p != '-' && *p != '.') return FALSE;
  return TRUE;
}
