// The settings back ends: "memory" (the values live in the process) and
// "keyfile" (one key file shared by every process of the user).
//
// Key file writes never lose another writer's update and never leave a torn
// file: under an exclusive lock on FILE.lock the writer reads the current
// file, changes it, writes a temporary file beside it, syncs it and renames
// it over the old one. Readers need no lock; they see the old file or the
// new one. A file that cannot be parsed is moved aside (FILE.damaged, then
// FILE.damaged.N) by the next writer rather than overwritten. Other
// processes' writes are seen through an inotify watch on the directory,
// made when the default main context first runs.
#define Y_LOG_DOMAIN "Yexa-YIO"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_map>

#include <yexa/ykeyfile.h>

#include "ysettings-private.h"

using y::VariantPtr;
using ysettings::Changes;

void _YSettingsBackend::remove_watcher(ysettings::Watcher* w) {
  watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), w), watchers_.end());
  generation_++;
}

void _YSettingsBackend::notify(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  // A handler may drop settings objects (and so watchers) as it runs: only
  // those still registered are told.
  std::vector<ysettings::Watcher*> snapshot = watchers_;
  for (ysettings::Watcher* w : snapshot)
    if (std::find(watchers_.begin(), watchers_.end(), w) != watchers_.end()) w->changed(keys);
}

YSettingsBackend* y_settings_backend_ref(YSettingsBackend* backend) {
  y_return_val_if_fail(backend != nullptr, nullptr);
  backend->ref_count.ref();
  return backend;
}

void y_settings_backend_unref(YSettingsBackend* backend) {
  if (backend && backend->ref_count.unref()) delete backend;
}

namespace {

// Memory

class MemoryBackend final : public _YSettingsBackend {
 public:
  // A reader's cache names the key's cell and the layout it was found in:
  // while no key has come or gone since, the cell is still there (map
  // nodes never move) and holds the key's current value, so the key is
  // not looked up again; the type check is redone only when the cell's
  // value has changed.
  YVariant* read(const std::string& key, const YVariantType* type,
                 ysettings::ReadCache* cache) override {
    if (cache->stamp != layout_) {
      auto it = values_.find(key);
      cache->cell = it == values_.end() ? nullptr : &it->second;
      cache->stamp = layout_;
      cache->checked = 0;
    }
    const Cell* cell = static_cast<const Cell*>(cache->cell);
    if (!cell) return nullptr;
    if (cache->checked != cell->version) {
      if (!y_variant_is_of_type(cell->value.get(), type)) return nullptr;
      cache->checked = cell->version;
    }
    return y_variant_ref(cell->value.get());
  }
  bool write(const Changes& changes, YError**) override {
    std::vector<std::string> keys;
    for (auto& [key, value] : changes) {
      if (value)
        store(key, value.get());
      else if (values_.erase(key))
        layout_ = ++stamp_;
      keys.push_back(key);
    }
    notify(keys);
    return true;
  }
  bool writable(const std::string&) override { return true; }

 private:
  struct Cell {
    VariantPtr value;
    uint64_t version = 0;
  };
  void store(const std::string& key, YVariant* value) {
    auto [it, added] = values_.try_emplace(key);
    if (added) layout_ = ++stamp_;
    it->second.value.reset(y_variant_ref(value));
    it->second.version = ++stamp_;
  }
  // Never listed: reads look one key up, and notifications follow the
  // order of the changes, not of the store.
  std::unordered_map<std::string, Cell> values_;
  // Every change takes the next stamp, so that no stamp is seen twice;
  // `layout_` is the stamp of the last key that came or went (never 0,
  // which a new cache holds).
  uint64_t stamp_ = 1;
  uint64_t layout_ = 1;
};

// Key file

using y::KeyFilePtr;

// "/org/app/key" -> group "org/app", name "key". Keys at the root path
// go to the group "/" (a key file has no group without a name).
void split_key(const std::string& key, std::string* group, std::string* name) {
  size_t slash = key.rfind('/');
  *name = key.substr(slash + 1);
  std::string dir = key.substr(0, slash);
  *group = dir.empty() ? std::string("/") : dir.substr(1);
}

std::string join_key(const std::string& group, const std::string& name) {
  return group == "/" ? "/" + name : "/" + group + "/" + name;
}

// Whether a key file can hold the group and key name as they are.
bool storable(const std::string& group, const std::string& name) {
  auto plain = [](const std::string& s, const char* forbidden) {
    if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.front() == '\t' || s.back() == '\t')
      return false;
    for (unsigned char c : s)
      if (c < 0x20 || c == 0x7f || std::strchr(forbidden, c)) return false;
    return true;
  };
  return plain(group, "[]") && plain(name, "[]=");
}

// Every key with its raw text.
std::map<std::string, std::string> key_file_contents(YKeyFile* kf) {
  std::map<std::string, std::string> out;
  y::StrvPtr groups(y_key_file_get_groups(kf, nullptr));
  for (char** g = groups.get(); g && *g; g++) {
    y::StrvPtr keys(y_key_file_get_keys(kf, *g, nullptr, nullptr));
    for (char** k = keys.get(); k && *k; k++)
      out[join_key(*g, *k)] = y::take_string(y_key_file_get_value(kf, *g, *k, nullptr));
  }
  return out;
}

std::vector<std::string> differing_keys(const std::map<std::string, std::string>& a,
                                        const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  for (auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || it->second != v) out.push_back(k);
  }
  for (auto& [k, v] : b)
    if (!a.count(k)) out.push_back(k);
  return out;
}

void set_errno_error(YError** error, int saved, const char* what, const std::string& file) {
  y_set_error(error, Y_SETTINGS_ERROR, Y_SETTINGS_ERROR_WRITE, "%s '%s': %s", what, file.c_str(),
              y_strerror(saved));
}

class KeyfileBackend final : public _YSettingsBackend {
 public:
  KeyfileBackend(std::string filename, const char* locks_dir) : filename_(std::move(filename)) {
    dir_ = y::take_string(y_path_get_dirname(filename_.c_str()));
    base_ = y::take_string(y_path_get_basename(filename_.c_str()));
    if (locks_dir) load_lockdown(locks_dir);
  }
  ~KeyfileBackend() override {
    if (start_tag_) y_source_remove(start_tag_);
    if (watch_tag_) y_source_remove(watch_tag_);
    if (inotify_fd_ >= 0) close(inotify_fd_);
  }

  // The values are kept as their text and parsed on every read; the
  // reader's cache is not used.
  YVariant* read(const std::string& key, const YVariantType* type, ysettings::ReadCache*) override {
    const std::map<std::string, std::string>& values = known_values();
    auto it = values.find(key);
    if (it == values.end()) return nullptr;
    y::Error err;
    VariantPtr v = y::sink(y_variant_parse(type, it->second.c_str(), nullptr, nullptr, err.out()));
    if (!v) {
      if (warned_.insert(key).second)
        y_warning("Ignoring the stored value of '%s' in '%s': %s", key.c_str(), filename_.c_str(),
                  err.message());
      return nullptr;
    }
    return v.release();
  }

  bool write(const Changes& changes, YError** error) override;

  bool writable(const std::string& key) override {
    for (const std::string& locked : lockdown_) {
      if (locked == key) return false;
      if (locked.back() == '/' && key.compare(0, locked.size(), locked) == 0) return false;
    }
    return true;
  }

  // Watches the directory so that other processes' writes are noticed,
  // from the first iteration of the default main context on: a process
  // that never runs the loop cannot hear of changes, and an inotify
  // instance costs its owner a noticeable wait when the process exits.
  void watch_from_main_loop() {
    start_tag_ = y_idle_add_full(Y_PRIORITY_HIGH, on_start_watching, this, nullptr);
  }

 private:
  // What this process last knew of the file: read on first use, replaced
  // by every write, parsed into key values only when someone asks.
  const std::map<std::string, std::string>& known_values() {
    if (!known_) {
      known_ = true;
      KeyFilePtr kf = read_file(false);
      values_ = kf ? key_file_contents(kf.get()) : std::map<std::string, std::string>();
      parsed_ = true;
    } else if (!parsed_) {
      KeyFilePtr kf(y_key_file_new());
      values_.clear();
      if (y_key_file_load_from_data(kf.get(), snapshot_.data(), snapshot_.size(), Y_KEY_FILE_NONE,
                                    nullptr))
        values_ = key_file_contents(kf.get());
      snapshot_.clear();
      parsed_ = true;
    }
    return values_;
  }
  // The file parsed; null when it is missing or damaged (a damaged file is
  // moved aside when move_damaged is set) or cannot be read (*unreadable
  // then holds the reason when given).
  KeyFilePtr read_file(bool move_damaged, YError** unreadable = nullptr);
  void move_aside();
  void load_lockdown(const char* locks_dir);
  static yboolean on_start_watching(ypointer data);
  void start_watching();
  static yboolean on_inotify(yint fd, YIOCondition, ypointer data);
  void reload();

  std::string filename_, dir_, base_;
  std::vector<std::string> lockdown_;
  bool known_ = false;
  bool parsed_ = false;
  std::string snapshot_;  // the text last written, while not parsed
  std::map<std::string, std::string> values_;
  std::set<std::string> warned_;
  bool damaged_reported_ = false;
  int inotify_fd_ = -1;
  yuint start_tag_ = 0;
  yuint watch_tag_ = 0;
};

yboolean KeyfileBackend::on_start_watching(ypointer data) {
  auto* self = static_cast<KeyfileBackend*>(data);
  self->start_tag_ = 0;
  self->start_watching();
  return Y_SOURCE_REMOVE;
}

KeyFilePtr KeyfileBackend::read_file(bool move_damaged, YError** unreadable) {
  ychar* raw = nullptr;
  ysize length = 0;
  y::Error err;
  // No file yet is the common case of a first run: asked first, it costs
  // no error message (whose errno text is looked up in the catalogues).
  // A file removed after this check still ends as missing below.
  if (access(filename_.c_str(), F_OK) != 0 && errno == ENOENT) return nullptr;
  if (!y_file_get_contents(filename_.c_str(), &raw, &length, err.out())) {
    if (err.matches(Y_FILE_ERROR, Y_FILE_ERROR_NOENT)) return nullptr;
    if (unreadable) {
      y_set_error(unreadable, Y_SETTINGS_ERROR, Y_SETTINGS_ERROR_WRITE,
                  "Cannot read the settings file: %s", err.message());
    } else if (!damaged_reported_) {
      damaged_reported_ = true;
      y_warning("Cannot read the settings file: %s", err.message());
    }
    return nullptr;
  }
  y::CharPtr contents(raw);
  KeyFilePtr kf(y_key_file_new());
  if (!y_key_file_load_from_data(kf.get(), contents.get(), length, Y_KEY_FILE_NONE, err.out())) {
    if (!damaged_reported_ || move_damaged) {
      damaged_reported_ = true;
      y_warning("The settings file '%s' is damaged (%s); using the defaults", filename_.c_str(),
                err.message());
    }
    if (move_damaged) move_aside();
    return nullptr;
  }
  return kf;
}

// Keeps a damaged file for inspection under a name not in use.
void KeyfileBackend::move_aside() {
  std::string target = filename_ + ".damaged";
  for (int n = 1; y_file_test(target.c_str(), Y_FILE_TEST_EXISTS) && n < 1000; n++)
    target = filename_ + ".damaged." + std::to_string(n);
  if (rename(filename_.c_str(), target.c_str()) == 0)
    y_warning("Moved the damaged settings file to '%s'", target.c_str());
  else
    y_warning("Cannot move the damaged settings file '%s' aside: %s", filename_.c_str(),
              y_strerror(errno));
}

bool KeyfileBackend::write(const Changes& changes, YError** error) {
  if (y_mkdir_with_parents(dir_.c_str(), 0700) != 0) {
    set_errno_error(error, errno, "Cannot create the settings directory", dir_);
    return false;
  }
  const std::string lock_name = filename_ + ".lock";
  int lock_fd = open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    set_errno_error(error, errno, "Cannot open the settings lock file", lock_name);
    return false;
  }
  while (flock(lock_fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    set_errno_error(error, errno, "Cannot lock the settings file", lock_name);
    close(lock_fd);
    return false;
  }
  // From here on the file is ours until the lock goes with the descriptor.
  // A file that is there but cannot be read (no permission, not a regular
  // file) is not replaced: a new file would hold only this write's keys.
  y::Error unreadable;
  KeyFilePtr kf = read_file(true, unreadable.out());
  if (unreadable) {
    unreadable.propagate(error);
    close(lock_fd);
    return false;
  }
  if (!kf) kf.reset(y_key_file_new());
  for (auto& [key, value] : changes) {
    std::string group, name;
    split_key(key, &group, &name);
    if (!storable(group, name)) {
      y_set_error(error, Y_SETTINGS_ERROR, Y_SETTINGS_ERROR_WRITE,
                  "The settings file '%s' cannot hold the key '%s'", filename_.c_str(),
                  key.c_str());
      close(lock_fd);
      return false;
    }
    if (value) {
      y::CharPtr text(y_variant_print(value.get(), TRUE));
      y_key_file_set_value(kf.get(), group.c_str(), name.c_str(), text.get());
    } else if (y_key_file_has_group(kf.get(), group.c_str())) {
      y_key_file_remove_key(kf.get(), group.c_str(), name.c_str(), nullptr);
      ysize n_keys = 0;
      y::StrvPtr left(y_key_file_get_keys(kf.get(), group.c_str(), &n_keys, nullptr));
      if (n_keys == 0) y_key_file_remove_group(kf.get(), group.c_str(), nullptr);
    }
  }
  ysize length = 0;
  std::string data = y::take_string(y_key_file_to_data(kf.get(), &length, nullptr));

  // Written whole beside the old file, synced, renamed over it and the
  // directory synced: readers see the old file or the new one.
  y::Error werr;
  const auto flags = static_cast<YFileSetContentsFlags>(Y_FILE_SET_CONTENTS_CONSISTENT |
                                                        Y_FILE_SET_CONTENTS_DURABLE);
  if (!y_file_set_contents_full(filename_.c_str(), data.data(), yssize(data.size()), flags, 0600,
                                werr.out())) {
    close(lock_fd);
    y_set_error(error, Y_SETTINGS_ERROR, Y_SETTINGS_ERROR_WRITE,
                "Cannot write the settings file: %s", werr.message());
    return false;
  }
  close(lock_fd);

  // Other writers' changes that came in with this file are announced when
  // their inotify events are handled (against what this process knew).
  known_ = true;
  parsed_ = false;
  snapshot_ = std::move(data);
  values_.clear();
  warned_.clear();
  std::vector<std::string> keys;
  for (auto& entry : changes) keys.push_back(entry.first);
  notify(keys);
  return true;
}

void KeyfileBackend::load_lockdown(const char* locks_dir) {
  YDir* dir = y_dir_open(locks_dir, 0, nullptr);
  if (!dir) return;
  std::vector<std::string> names;
  while (const char* name = y_dir_read_name(dir)) names.emplace_back(name);
  y_dir_close(dir);
  std::sort(names.begin(), names.end());
  for (auto& name : names) {
    y::CharPtr path(y_build_filename(locks_dir, name.c_str(), nullptr));
    ychar* raw = nullptr;
    if (!y_file_get_contents(path.get(), &raw, nullptr, nullptr)) continue;
    y::CharPtr contents(raw);
    y::StrvPtr lines(y_strsplit(contents.get(), "\n", 0));
    for (char** l = lines.get(); *l; l++) {
      y_strstrip(*l);
      if (**l == '/') lockdown_.emplace_back(*l);
    }
  }
}

void KeyfileBackend::start_watching() {
  inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) return;
  // The directory is watched, not the file: every write puts a new file in
  // place. It is made when missing so that the first write is seen too.
  if (y_mkdir_with_parents(dir_.c_str(), 0700) != 0 ||
      inotify_add_watch(inotify_fd_, dir_.c_str(),
                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE) < 0) {
    close(inotify_fd_);
    inotify_fd_ = -1;
    return;
  }
  watch_tag_ = y_unix_fd_add(inotify_fd_, Y_IO_IN, on_inotify, this);
  // What changes are measured against.
  known_values();
}

yboolean KeyfileBackend::on_inotify(yint fd, YIOCondition, ypointer data) {
  auto* self = static_cast<KeyfileBackend*>(data);
  alignas(inotify_event) char buf[4096];
  bool ours = false;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      // An overflowed queue may have lost the file's events: look again.
      if ((ev->mask & IN_Q_OVERFLOW) || (ev->len > 0 && self->base_ == ev->name)) ours = true;
      p += sizeof(inotify_event) + ev->len;
    }
  }
  if (ours) self->reload();
  return Y_SOURCE_CONTINUE;
}

void KeyfileBackend::reload() {
  std::map<std::string, std::string> old = known_values();
  KeyFilePtr kf = read_file(false);
  std::map<std::string, std::string> fresh =
      kf ? key_file_contents(kf.get()) : std::map<std::string, std::string>();
  std::vector<std::string> keys = differing_keys(old, fresh);
  values_ = std::move(fresh);
  known_ = parsed_ = true;
  warned_.clear();
  notify(keys);
}

YSettingsBackend* default_backend_new() {
  const char* name = y_getenv("YSETTINGS_BACKEND");
  if (name && std::strcmp(name, "memory") == 0) return new MemoryBackend;
  if (name && *name && std::strcmp(name, "keyfile") != 0)
    y_warning("Unknown settings back end '%s'; using the key file", name);
  std::string file;
  if (const char* env = y_getenv("YSETTINGS_KEYFILE"); env && *env)
    file = env;
  else
    file = y::take_string(
        y_build_filename(y_get_user_config_dir(), "yexa-2.0", "settings", "keyfile", nullptr));
  const char* locks = y_getenv("YSETTINGS_LOCKS_DIR");
  YSettingsBackend* backend =
      y_keyfile_settings_backend_new(file.c_str(), locks ? locks : "/etc/yexa-2.0/settings/locks");
  return backend;
}

}  // namespace

YSettingsBackend* y_settings_backend_get_default(void) {
  static YSettingsBackend* backend = default_backend_new();
  return backend;
}

YSettingsBackend* y_memory_settings_backend_new(void) {
  return new MemoryBackend;
}

YSettingsBackend* y_keyfile_settings_backend_new(const ychar* filename, const ychar* locks_dir) {
  y_return_val_if_fail(filename != nullptr, nullptr);
  auto* backend = new KeyfileBackend(filename, locks_dir);
  backend->watch_from_main_loop();
  return backend;
}
