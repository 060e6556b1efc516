// yexa-compile-resources: compiles a resource description and the files it
// lists into a resource bundle, a C source file embedding one, a header for
// such a source file, or a dependency list.
#define Y_LOG_DOMAIN "Yexa-YIO"
#define YEXA_I18N_MACROS
#include <yio/yio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include <yexa/ycxx.hpp>

#include "yvdb-builder.h"

namespace {

// ---------------------------------------------------------------------------
// Tool-wide settings, filled in by main before the description is parsed.

std::vector<std::string>* sourcedirs = nullptr;  // absent without --sourcedir
char* xmllint = nullptr;                         // XML reformatter, or absent
char* murl_pixbuf_pixdata = nullptr;             // image converter, or absent

// ---------------------------------------------------------------------------
// File records and the parser state.

// One listed file. Plain files are not read while the description is
// parsed: their bytes go from the source file straight into the bundle
// while it is written. Preprocessed and compressed files are made ready in
// memory, as a record (see file_data_make_record).
struct FileData {
  std::string filename;    // the located source path
  y::CharPtr content;      // the record, or null for a plain file
  ysize content_size = 0;  // bytes in content, or the plain file's bytes plus its zero byte
  yuint32 size = 0;        // length after preprocessing, before compression
  yuint32 flags = 0;       // bit 0: content is compressed
  struct stat st;          // the located file's status, when have_st
  bool have_st = false;
};

// A file's record is the serialised "(uuay)" value: size and flags (in
// host order, like any value made here; the writer swaps when it must),
// then the stored bytes.
constexpr ysize kRecordHeaderSize = 8;

// Allocation failures of file-sized buffers throw, like the containers', so
// that the run ends with a message instead of an abort.
void file_data_make_record(FileData* data, const char* bytes, ysize n) {
  char* record = static_cast<char*>(std::malloc(n + kRecordHeaderSize));
  if (!record) throw std::bad_alloc();
  std::memcpy(record, &data->size, 4);
  std::memcpy(record + 4, &data->flags, 4);
  std::memcpy(record + kRecordHeaderSize, bytes, n);
  data->content.reset(record);
  data->content_size = n + kRecordHeaderSize;
}

using FileDataPtr = std::unique_ptr<FileData>;

// The files of a description by resource path, in the order they are listed.
struct FileTable {
  std::vector<std::pair<std::string, FileDataPtr>> entries;
  std::unordered_set<std::string> keys;

  bool contains(const std::string& key) const { return keys.count(key) != 0; }
  void insert(std::string key, FileDataPtr data) {
    keys.insert(key);
    entries.emplace_back(std::move(key), std::move(data));
  }
};

// The parser's state. The markup collector fills the raw fields; the
// element's end, or the state's own end after a failed parse, frees them.
struct ParseState {
  FileTable* table;
  bool collect_data;
  char* prefix = nullptr;  // of the "yresource" element being read
  char* alias = nullptr;   // of the "file" element being read
  yboolean compressed = FALSE;
  char* preproc_options = nullptr;
  YString* string = nullptr;  // the file name; present only inside "file"

  ParseState(FileTable* t, bool collect) : table(t), collect_data(collect) {}
  ParseState(const ParseState&) = delete;
  ParseState& operator=(const ParseState&) = delete;
  ~ParseState() {
    file_clear();
    y_free(prefix);
  }
  // Forgets the attributes and name of the "file" element just read.
  void file_clear() {
    y_free(std::exchange(alias, nullptr));
    y_free(std::exchange(preproc_options, nullptr));
    if (string) y_string_free(std::exchange(string, nullptr), TRUE);
    compressed = FALSE;
  }
};

// The bundle's root table.

// What parse_resource_file gives: the table of located files and, when the
// files' data was collected, the bundle's table.
struct ParsedResources {
  std::unique_ptr<FileTable> files;
  y::VdbTablePtr bundle;
};

// ---------------------------------------------------------------------------
// Markup callbacks.

const char* element_container(YMarkupParseContext* context) {
  // The stack lists the open elements innermost first, starting with the
  // element whose start is being reported.
  const ychar* const* stack = y_markup_parse_context_get_element_stack(context);
  if (!stack || !stack[0]) return nullptr;
  return stack[1];
}

void start_element(YMarkupParseContext* context, const ychar* element_name,
                   const ychar** attribute_names, const ychar** attribute_values,
                   ypointer user_data, YError** error) {
  auto* state = static_cast<ParseState*>(user_data);
  const char* container = element_container(context);

  if (!container) {
    if (std::strcmp(element_name, "yresources") == 0) return;
    y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_UNKNOWN_ELEMENT,
                _("Element <%s> not allowed at toplevel"), element_name);
    return;
  }
  if (std::strcmp(container, "yresources") == 0 && std::strcmp(element_name, "yresource") == 0) {
    y_markup_collect_attributes(
        element_name, attribute_names, attribute_values, error,
        static_cast<YMarkupCollectType>(Y_MARKUP_COLLECT_OPTIONAL | Y_MARKUP_COLLECT_STRDUP),
        "prefix", &state->prefix, Y_MARKUP_COLLECT_INVALID);
    return;
  }
  if (std::strcmp(container, "yresource") == 0 && std::strcmp(element_name, "file") == 0) {
    if (y_markup_collect_attributes(
            element_name, attribute_names, attribute_values, error,
            static_cast<YMarkupCollectType>(Y_MARKUP_COLLECT_OPTIONAL | Y_MARKUP_COLLECT_STRDUP),
            "alias", &state->alias,
            static_cast<YMarkupCollectType>(Y_MARKUP_COLLECT_OPTIONAL | Y_MARKUP_COLLECT_BOOLEAN),
            "compressed", &state->compressed,
            static_cast<YMarkupCollectType>(Y_MARKUP_COLLECT_OPTIONAL | Y_MARKUP_COLLECT_STRDUP),
            "preprocess", &state->preproc_options, Y_MARKUP_COLLECT_INVALID))
      state->string = y_string_new("");
    return;
  }
  y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_UNKNOWN_ELEMENT,
              _("Element <%s> not allowed inside <%s>"), element_name, container);
}

void text(YMarkupParseContext* context, const ychar* text, ysize text_len, ypointer user_data,
          YError** error) {
  auto* state = static_cast<ParseState*>(user_data);
  bool blank = true;
  for (ysize i = 0; i < text_len && blank; ++i) blank = y_ascii_isspace(text[i]);
  if (blank) return;
  if (state->string) {
    y_string_append_len(state->string, text, static_cast<yssize>(text_len));
    return;
  }
  y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
              _("text may not appear inside <%s>"), y_markup_parse_context_get_element(context));
}

// The located path of a listed file, searched in the source directories;
// `st` is its status when it was found by looking (an absolute name is
// taken as it is).
char* find_file(const char* filename, struct stat* st, bool* have_st) {
  if (y_path_is_absolute(filename)) return y_strdup(filename);
  for (const std::string& dir : *sourcedirs) {
    char* candidate = y_build_filename(dir.c_str(), filename, nullptr);
    if (stat(candidate, st) == 0) {
      *have_st = true;
      return candidate;
    }
    y_free(candidate);
  }
  return nullptr;
}

bool write_all(int fd, const void* data, ysize length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    p += n;
    length -= ysize(n);
  }
  return true;
}

// A temporary file that is removed when it goes out of scope.
struct TempFile {
  std::string name;
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!name.empty()) y_unlink(name.c_str());
  }
};

// Creates an empty temporary file in the current directory.
bool temp_file_create(TempFile* file, YError** error) {
  char tmpl[] = "resource-XXXXXXXX";
  int fd = y_mkstemp(tmpl);
  if (fd < 0) {
    int saved = errno;
    y_set_error(error, Y_IO_ERROR, y_io_error_from_errno(saved),
                _("Failed to create temp file: %s"), y_strerror(saved));
    return false;
  }
  close(fd);
  file->name = tmpl;
  return true;
}

// A file name as an argument of an outside program: a name that begins with
// "-" would be taken for an option, so it is given as "./NAME" instead.
std::string program_file_argument(const char* name) {
  if (name[0] == '-') return std::string("./") + name;
  return name;
}

// Runs a preprocessing program with an argument vector (never a shell) and
// succeeds only on a normal exit with status 0.
bool run_program(const std::vector<std::string>& args, YError** error) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  yint wait_status = 0;
  if (!y_spawn_sync(nullptr, argv.data(), nullptr,
                    static_cast<YSpawnFlags>(Y_SPAWN_SEARCH_PATH | Y_SPAWN_STDOUT_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, nullptr, &wait_status, error))
    return false;
  return y_spawn_check_wait_status(wait_status, error) != FALSE;
}

bool preprocess_options_check(char** options, YError** error) {
  for (char** o = options; *o; ++o) {
    if (std::strcmp(*o, "xml-stripblanks") != 0 && std::strcmp(*o, "to-pixdata") != 0) {
      y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                  _("Unknown processing option \"%s\""), *o);
      return false;
    }
  }
  return true;
}

// Reads a whole file into `out`; 0, or the errno of the failure. Only
// regular files: a FIFO or a device would block or never end (opened
// without blocking, so that a FIFO with no writer cannot hold the open).
// Sizes that the file system does not tell (/proc) are read to the end.
int file_read(const char* name, std::string* out) {
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int e = fstat(fd, &st) != 0    ? errno
          : S_ISDIR(st.st_mode)  ? EISDIR
          : !S_ISREG(st.st_mode) ? EINVAL
                                 : 0;
  if (e) {
    close(fd);
    return e;
  }
  if (st.st_size > 0) out->reserve(ysize(st.st_size) + 1);
  char chunk[64 * 1024];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) e = errno;
    if (n <= 0) break;
    out->append(chunk, ysize(n));
  }
  close(fd);
  return e;
}

bool file_too_large(const char* name, YError** error) {
  y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT, _("Error reading file %s: %s"),
              name, y_strerror(EFBIG));
  return false;
}

// A plain regular file is only measured now (from the status taken when it
// was located); its bytes are copied when the bundle is written, and a file
// that cannot be read fails then. False when it has to be read now: not
// a regular file, or one that shows no size (as /proc files do), whose
// reading decides.
bool file_data_measure(FileData* data) {
  const struct stat& st = data->st;
  if (!data->have_st || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      yuint64(st.st_size) >= Y_MAXUINT32)
    return false;
  data->size = static_cast<yuint32>(st.st_size);
  data->content_size = ysize(data->size) + 1;
  return true;
}

// Runs the preprocessing programs that the element asks for; `real_file`
// becomes the last one's output (kept in the temporary files until they go).
bool file_data_preprocess(ParseState* state, std::string* real_file, TempFile* xml_tmp,
                          TempFile* pixdata_tmp, YError** error) {
  y::StrvPtr options(state->preproc_options ? y_strsplit(state->preproc_options, ",", -1)
                                            : nullptr);
  if (!options) return true;
  if (!preprocess_options_check(options.get(), error)) return false;

  if (y_strv_contains(options.get(), "xml-stripblanks") && xmllint) {
    if (!temp_file_create(xml_tmp, error)) return false;
    if (!run_program({xmllint, "--nonet", "--noblanks", "--output", xml_tmp->name,
                      program_file_argument(real_file->c_str())},
                     error))
      return false;
    *real_file = xml_tmp->name;
  }
  if (y_strv_contains(options.get(), "to-pixdata")) {
    if (!murl_pixbuf_pixdata) {
      y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_FAILED,
                          "to-pixbuf preprocessing requested but MURL_PIXBUF_PIXDATA not set and "
                          "murl-pixbuf-pixdata not found in path");
      return false;
    }
    if (!temp_file_create(pixdata_tmp, error)) return false;
    if (!run_program(
            {murl_pixbuf_pixdata, program_file_argument(real_file->c_str()), pixdata_tmp->name},
            error))
      return false;
    *real_file = pixdata_tmp->name;
  }
  return true;
}

// Reads `name` into the record, compressed when asked.
bool file_data_store(FileData* data, const char* name, bool compressed, YError** error) {
  std::string contents;
  if (int e = file_read(name, &contents)) {
    y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                _("Error reading file %s: %s"), name,
                e == EINVAL ? _("not a regular file") : y_strerror(e));
    return false;
  }
  const ysize length = contents.size();
  if (length >= Y_MAXUINT32) return file_too_large(name, error);
  data->size = static_cast<yuint32>(length);
  if (!compressed) {
    // The stored form ends with a zero byte, which the string holds.
    file_data_make_record(data, contents.c_str(), length + 1);
    return true;
  }
  y::BytesPtr packed(y_zlib_compress(contents.data(), length, 9, nullptr));
  if (!packed) {
    y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                _("Error compressing file %s"), name);
    return false;
  }
  data->flags |= Y_RESOURCE_FLAGS_COMPRESSED;
  ysize packed_size = 0;
  const char* packed_bytes = static_cast<const char*>(y_bytes_get_data(packed.get(), &packed_size));
  file_data_make_record(data, packed_bytes, packed_size);
  return true;
}

// Preprocesses, reads and (when asked) compresses one located file.
bool file_data_collect(ParseState* state, FileData* data, YError** error) {
  std::string real_file = data->filename;
  TempFile xml_tmp, pixdata_tmp;
  if (!file_data_preprocess(state, &real_file, &xml_tmp, &pixdata_tmp, error)) return false;
  // Copied while the bundle is written when it is neither changed here nor
  // compressed.
  if (real_file == data->filename && !state->compressed && file_data_measure(data)) return true;
  return file_data_store(data, real_file.c_str(), state->compressed, error);
}

// Locates the file of the "file" element just ended and adds its record.
void file_element_end(ParseState* state, YError** error) {
  std::string file = state->string->str;
  const char* name = state->alias ? state->alias : file.c_str();
  std::string key = y::take_string(y_build_path("/", "/", state->prefix ? state->prefix : name,
                                                state->prefix ? name : nullptr, nullptr));

  if (state->table->contains(key)) {
    y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                _("File %s appears multiple times in the resource"), key.c_str());
    return;
  }
  // A resource path ending in "/" would collide with a directory item.
  if (key.back() == '/') {
    y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                _("Resource name %s may not end in \"/\""), key.c_str());
    return;
  }

  auto data = std::make_unique<FileData>();
  if (sourcedirs) {
    y::CharPtr found(find_file(file.c_str(), &data->st, &data->have_st));
    if (!found) {
      y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_FAILED,
                  _("Failed to locate '%s' in any source directory"), file.c_str());
      return;
    }
    data->filename = found.get();
  } else {
    data->have_st = stat(file.c_str(), &data->st) == 0;
    if (!data->have_st) {
      y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_FAILED,
                  _("Failed to locate '%s' in current directory"), file.c_str());
      return;
    }
    data->filename = file;
  }

  if (state->collect_data && !file_data_collect(state, data.get(), error)) return;
  state->table->insert(std::move(key), std::move(data));
}

void end_element(YMarkupParseContext* context, const ychar* element_name, ypointer user_data,
                 YError** error) {
  (void)context;
  auto* state = static_cast<ParseState*>(user_data);
  if (std::strcmp(element_name, "yresource") == 0) {
    y_free(std::exchange(state->prefix, nullptr));
    return;
  }
  if (std::strcmp(element_name, "file") != 0 || !state->string) return;
  // An exception must not cross the markup parser, which called us: an
  // allocation failure (a file too large for memory) becomes an error.
  try {
    file_element_end(state, error);
  } catch (const std::bad_alloc&) {
    y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                _("Not enough memory to read file %s"), state->string->str);
  }
  state->file_clear();
}

// ---------------------------------------------------------------------------
// The bundle.

// The directory item above key[0, length), made (with its own ancestors)
// when it does not exist yet; nothing for "/".
YvdbItem* get_parent(YvdbTable* table, char* key, size_t length) {
  if (length == 1) return nullptr;
  length--;
  while (key[length - 1] != '/') length--;
  key[length] = '\0';

  if (YvdbItem* existing = yvdb_hash_table_lookup(table, key)) return existing;
  YvdbItem* item = yvdb_hash_table_insert(table, key);
  if (YvdbItem* parent = get_parent(table, key, length)) yvdb_item_set_parent(item, parent);
  return item;
}

// The "(uuay)" value of a file, made over its record (which it takes over).
YVariant* file_data_take_value(FileData* data) {
  char* record = data->content.release();
  return y_variant_new_from_data(Y_VARIANT_TYPE("(uuay)"), record, data->content_size, TRUE, y_free,
                                 record);
}

// Reads exactly `size` bytes of `in` into the bundle; false with errno set
// (0 when the input ended first), or with `error` set when the bundle could
// not be written.
bool copy_bytes(int in, YvdbSink* sink, yuint64 size, YError** error) {
  while (size > 0) {
    ysize room = 0;
    yuchar* space = yvdb_sink_get_space(sink, &room, error);
    if (!space) return false;
    ssize_t n = read(in, space, std::min<yuint64>(room, size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = 0;
      return false;
    }
    yvdb_sink_commit(sink, ysize(n));
    size -= yuint64(n);
  }
  return true;
}

// Copies a plain file's bytes into the bundle while it is written; the
// record's header and final zero byte are given to the writer up front.
struct PlainFile {
  std::string filename;
  yuint32 size;
};

yboolean plain_file_write(YvdbSink* sink, ypointer user_data, YError** error) {
  const auto* file = static_cast<const PlainFile*>(user_data);
  // Measured as a regular file; without blocking in case it was swapped
  // for a FIFO since (the size check below then fails the run).
  int in = open(file->filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  y::Error sink_error;
  bool ok = in >= 0 && copy_bytes(in, sink, file->size, sink_error.out());
  int saved = errno;
  // Changed after it was measured: what was copied may be a mixture of the
  // old and the new file.
  struct stat st;
  bool changed = ok && (fstat(in, &st) != 0 || yuint64(st.st_size) != file->size);
  if (in >= 0) close(in);
  if (ok && !changed) return TRUE;
  if (sink_error) {
    sink_error.propagate(error);
    return FALSE;
  }
  y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, _("Error reading file %s: %s"),
              file->filename.c_str(),
              ok || saved == 0 ? _("the file changed while it was read") : y_strerror(saved));
  return FALSE;
}

void plain_file_free(ypointer file) {
  delete static_cast<PlainFile*>(file);
}

void file_data_set_value(YvdbItem* item, FileData* data) {
  if (data->content) {
    yvdb_item_set_value(item, file_data_take_value(data));
    return;
  }
  // The header in the bundle's byte order (little-endian), then the bytes,
  // then the zero byte that ends them.
  const yuint32 n = data->size;
  const unsigned char header[kRecordHeaderSize] = {
      yuint8(n), yuint8(n >> 8), yuint8(n >> 16), yuint8(n >> 24), 0, 0, 0, 0};
  YvdbValueParts parts = {"(uuay)",
                          header,
                          sizeof header,
                          n,
                          "",
                          1,
                          plain_file_write,
                          new PlainFile{data->filename, data->size},
                          plain_file_free};
  yvdb_item_set_value_writer(item, &parts);
}

y::VdbTablePtr bundle_table_new(FileTable* files) {
  y::VdbTablePtr bundle(yvdb_hash_table_new(nullptr, nullptr));
  for (auto& [key, data] : files->entries) {
    std::string copy = key;
    YvdbItem* item = yvdb_hash_table_insert(bundle.get(), key.c_str());
    if (YvdbItem* parent = get_parent(bundle.get(), copy.data(), copy.size()))
      yvdb_item_set_parent(item, parent);
    file_data_set_value(item, data.get());
  }
  return bundle;
}

bool write_to_file(YvdbTable* table, const char* filename, YError** error) {
  // Bundles are little-endian on every host.
  return yvdb_table_write_contents(table, filename, yvdb_byteswap_for_little_endian(), error) !=
         FALSE;
}

// ---------------------------------------------------------------------------
// The description.

std::optional<ParsedResources> parse_resource_file(const char* filename, bool collect_data) {
  char* contents = nullptr;
  ysize length = 0;
  y::Error error;
  if (!y_file_get_contents(filename, &contents, &length, error.out())) {
    y_printerr("%s\n", error.message());
    return std::nullopt;
  }
  y::CharPtr text_owner(contents);

  auto files = std::make_unique<FileTable>();
  bool ok;
  {
    ParseState state(files.get(), collect_data);
    static const YMarkupParser parser = {start_element, end_element, text, nullptr, nullptr};
    y::MarkupContextPtr context(
        y_markup_parse_context_new(&parser,
                                   static_cast<YMarkupParseFlags>(Y_MARKUP_TREAT_CDATA_AS_TEXT |
                                                                  Y_MARKUP_PREFIX_ERROR_POSITION),
                                   &state, nullptr));
    ok = y_markup_parse_context_parse(context.get(), contents, static_cast<yssize>(length),
                                      error.out()) &&
         y_markup_parse_context_end_parse(context.get(), error.out());
  }
  if (!ok) {
    y_printerr("%s: %s.\n", filename, error.message());
    return std::nullopt;
  }

  ParsedResources result;
  if (collect_data) result.bundle = bundle_table_new(files.get());
  result.files = std::move(files);
  return result;
}

// ---------------------------------------------------------------------------
// Generated code.

// Definitions that let generated code run a function when it is loaded and
// unloaded, on every compiler that can.
const char kConstructorSupport[] =
    "/*\n"
    " * When Y_HAS_CONSTRUCTORS is defined, the compiler supports both\n"
    " * constructors and destructors, which also run when a library is unloaded.\n"
    " *\n"
    " * Some compilers need a #pragma for this, and a pragma cannot come from a\n"
    " * macro, so a constructor is declared like this:\n"
    " *\n"
    " * #ifdef Y_DEFINE_CONSTRUCTOR_NEEDS_PRAGMA\n"
    " * #pragma Y_DEFINE_CONSTRUCTOR_PRAGMA_ARGS(my_constructor)\n"
    " * #endif\n"
    " * Y_DEFINE_CONSTRUCTOR(my_constructor)\n"
    " * static void my_constructor(void) {\n"
    " *  ...\n"
    " * }\n"
    " *\n"
    " * and a destructor in the same way.\n"
    " */\n"
    "\n"
    "#if  __GNUC__ > 2 || (__GNUC__ == 2 && __GNUC_MINOR__ >= 7)\n"
    "\n"
    "#define Y_HAS_CONSTRUCTORS 1\n"
    "\n"
    "#define Y_DEFINE_CONSTRUCTOR(_func) static void __attribute__((constructor)) _func (void);\n"
    "#define Y_DEFINE_DESTRUCTOR(_func) static void __attribute__((destructor)) _func (void);\n"
    "\n"
    "#elif defined (_MSC_VER) && (_MSC_VER >= 1500)\n"
    "/* Visual Studio 2008 and later have __pragma */\n"
    "\n"
    "#define Y_HAS_CONSTRUCTORS 1\n"
    "\n"
    "#define Y_DEFINE_CONSTRUCTOR(_func) \\\n"
    "  static void _func(void); \\\n"
    "  static int _func ## _wrapper(void) { _func(); return 0; } \\\n"
    "  __pragma(section(\".CRT$XCU\",read)) \\\n"
    "  __declspec(allocate(\".CRT$XCU\")) static int (* _array ## _func)(void) = _func ## "
    "_wrapper;\n"
    "\n"
    "#define Y_DEFINE_DESTRUCTOR(_func) \\\n"
    "  static void _func(void); \\\n"
    "  static int _func ## _constructor(void) { atexit (_func); return 0; } \\\n"
    "  __pragma(section(\".CRT$XCU\",read)) \\\n"
    "  __declspec(allocate(\".CRT$XCU\")) static int (* _array ## _func)(void) = _func ## "
    "_constructor;\n"
    "\n"
    "#elif defined (_MSC_VER)\n"
    "\n"
    "#define Y_HAS_CONSTRUCTORS 1\n"
    "\n"
    "/* Older Visual Studio versions need #pragma section */\n"
    "#define Y_DEFINE_CONSTRUCTOR_NEEDS_PRAGMA 1\n"
    "#define Y_DEFINE_DESTRUCTOR_NEEDS_PRAGMA 1\n"
    "\n"
    "#define Y_DEFINE_CONSTRUCTOR_PRAGMA_ARGS(_func) \\\n"
    "  section(\".CRT$XCU\",read)\n"
    "#define Y_DEFINE_CONSTRUCTOR(_func) \\\n"
    "  static void _func(void); \\\n"
    "  static int _func ## _wrapper(void) { _func(); return 0; } \\\n"
    "  __declspec(allocate(\".CRT$XCU\")) static int (*p)(void) = _func ## _wrapper;\n"
    "\n"
    "#define Y_DEFINE_DESTRUCTOR_PRAGMA_ARGS(_func) \\\n"
    "  section(\".CRT$XCU\",read)\n"
    "#define Y_DEFINE_DESTRUCTOR(_func) \\\n"
    "  static void _func(void); \\\n"
    "  static int _func ## _constructor(void) { atexit (_func); return 0; } \\\n"
    "  __declspec(allocate(\".CRT$XCU\")) static int (* _array ## _func)(void) = _func ## "
    "_constructor;\n"
    "\n"
    "#elif defined(__SUNPRO_C)\n"
    "\n"
    "/* This branch has not been tried on a real compiler. */\n"
    "\n"
    "#define Y_HAS_CONSTRUCTORS 1\n"
    "\n"
    "#define Y_DEFINE_CONSTRUCTOR_NEEDS_PRAGMA 1\n"
    "#define Y_DEFINE_DESTRUCTOR_NEEDS_PRAGMA 1\n"
    "\n"
    "#define Y_DEFINE_CONSTRUCTOR_PRAGMA_ARGS(_func) \\\n"
    "  init(_func)\n"
    "#define Y_DEFINE_CONSTRUCTOR(_func) \\\n"
    "  static void _func(void);\n"
    "\n"
    "#define Y_DEFINE_DESTRUCTOR_PRAGMA_ARGS(_func) \\\n"
    "  fini(_func)\n"
    "#define Y_DEFINE_DESTRUCTOR(_func) \\\n"
    "  static void _func(void);\n"
    "\n"
    "#else\n"
    "\n"
    "/* constructors not supported for this compiler */\n"
    "\n"
    "#endif\n"
    "\n";

// What generated code is named after.
struct CodeNames {
  std::string c_name;
  const char* c_name_no_underscores;  // a suffix of c_name
  const char* linkage;
  bool manual_register;
};

// Text written to a descriptor through a buffer; the first failed write
// stops it.
struct TextSink {
  int fd;
  std::string buffer;
  bool failed = false;

  void flush() {
    if (!failed && !write_all(fd, buffer.data(), buffer.size())) failed = true;
    buffer.clear();
  }
  void append(const char* text, ysize length) {
    buffer.append(text, length);
    if (buffer.size() >= 64 * 1024) flush();
  }
  void append(const char* text) { append(text, std::strlen(text)); }
  void printf(const char* format, ...) Y_GNUC_PRINTF(2, 3);
};

void TextSink::printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  y::CharPtr text(y_strdup_vprintf(format, ap));
  va_end(ap);
  append(text.get());
}

bool output_write(const char* target, const std::string& text) {
  if (!y_file_set_contents(target, text.data(), static_cast<yssize>(text.size()), nullptr)) {
    y_printerr("can't write to file %s", target);
    return false;
  }
  return true;
}

std::string header_text(const CodeNames& names) {
  const char* c_name = names.c_name.c_str();
  std::string out = y::take_string(y_strdup_printf(
      "#ifndef __RESOURCE_%s_H__\n#define __RESOURCE_%s_H__\n\n#include <yio/yio.h>\n\n"
      "%s YResource *%s_get_resource (void);\n",
      c_name, c_name, names.linkage, c_name));
  if (names.manual_register)
    out += y::take_string(y_strdup_printf(
        "\n%s void %s_register_resource (void);\n%s void %s_unregister_resource (void);\n\n",
        names.linkage, c_name, names.linkage, c_name));
  out += "#endif\n";
  return out;
}

// One byte as an initialiser cell, "0x12, ".
struct HexCells {
  char cell[256][6];
  HexCells() {
    static const char hex[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      const char text[6] = {'0', 'x', hex[b >> 4], hex[b & 15], ',', ' '};
      std::memcpy(cell[b], text, 6);
    }
  }
};

// The bundle's bytes as C initialiser lines, "  0x12, 0x34, ..." eight to a
// line; `index` counts the bytes written so far, across calls. Full lines
// before the last byte are made from a table, a block of them at a time.
void append_byte_lines(TextSink* sink, const yuint8* data, ysize count, yuint64* index,
                       yuint64 total) {
  static const HexCells table;
  constexpr ysize kLine = 2 + 8 * 6 + 1;
  char block[256 * kLine];
  ysize k = 0;
  while (k < count) {
    ysize used = 0;
    while (used + kLine <= sizeof block && *index % 8 == 0 && count - k >= 8 &&
           *index + 8 < total) {
      char* line = block + used;
      line[0] = line[1] = ' ';
      for (int j = 0; j < 8; ++j) std::memcpy(line + 2 + 6 * j, table.cell[data[k + j]], 6);
      line[kLine - 1] = '\n';
      used += kLine;
      k += 8;
      *index += 8;
    }
    sink->append(block, used);
    if (used > 0 || k >= count) continue;
    // A line that starts inside a read, or holds the last byte: byte by byte.
    const yuint64 i = (*index)++;
    const bool last = i + 1 == total;
    if (i % 8 == 0) sink->append("  ", 2);
    sink->append(table.cell[data[k++]], last ? 4 : 6);
    if (i % 8 == 7 || last) sink->append("\n", 1);
  }
}

void append_source_head(TextSink* sink, const CodeNames& names, yuint64 size) {
  sink->printf(
      "#include <yio/yio.h>\n"
      "\n"
      "#if defined (__ELF__) && ( __GNUC__ > 2 || (__GNUC__ == 2 && __GNUC_MINOR__ >= 6))\n"
      "# define SECTION __attribute__ ((section (\".yresource.%s\"), aligned (8)))\n"
      "#else\n"
      "# define SECTION\n"
      "#endif\n"
      "\n"
      "static const SECTION union { const yuint8 data[%u]; const double alignment; void * "
      "const ptr;}  %s_resource_data = { {\n",
      names.c_name_no_underscores, static_cast<unsigned>(size), names.c_name.c_str());
}

void append_source_tail(TextSink* sink, const CodeNames& names) {
  const char* c_name = names.c_name.c_str();
  const char* linkage = names.linkage;
  sink->append("} };\n");
  sink->printf(
      "\nstatic YStaticResource static_resource = { %s_resource_data.data, sizeof "
      "(%s_resource_data.data), NULL, NULL, NULL };\n"
      "%s YResource *%s_get_resource (void);\n"
      "YResource *%s_get_resource (void)\n"
      "{\n"
      "  return y_static_resource_get_resource (&static_resource);\n"
      "}\n",
      c_name, c_name, linkage, c_name, c_name);
  if (names.manual_register) {
    sink->printf(
        "\n%s void %s_unregister_resource (void);\n"
        "void %s_unregister_resource (void)\n"
        "{\n"
        "  y_static_resource_fini (&static_resource);\n"
        "}\n"
        "\n"
        "%s void %s_register_resource (void);\n"
        "void %s_register_resource (void)\n"
        "{\n"
        "  y_static_resource_init (&static_resource);\n"
        "}\n",
        linkage, c_name, c_name, linkage, c_name, c_name);
    return;
  }
  sink->append(kConstructorSupport);
  sink->append(
      "\n#ifdef Y_HAS_CONSTRUCTORS\n\n#ifdef Y_DEFINE_CONSTRUCTOR_NEEDS_PRAGMA\n"
      "#pragma Y_DEFINE_CONSTRUCTOR_PRAGMA_ARGS(resource_constructor)\n#endif\n"
      "Y_DEFINE_CONSTRUCTOR(resource_constructor)\n#ifdef Y_DEFINE_DESTRUCTOR_NEEDS_PRAGMA\n"
      "#pragma Y_DEFINE_DESTRUCTOR_PRAGMA_ARGS(resource_destructor)\n#endif\n"
      "Y_DEFINE_DESTRUCTOR(resource_destructor)\n\n#else\n"
      "#warning \"Constructor not supported on this compiler, linking in resources will not "
      "work\"\n#endif\n\nstatic void resource_constructor (void)\n{\n"
      "  y_static_resource_init (&static_resource);\n}\n\nstatic void resource_destructor "
      "(void)\n{\n  y_static_resource_fini (&static_resource);\n}\n");
}

// The source file, written as the bundle is read back: only a buffer's
// worth of either is in memory at a time.
struct SourceJob {
  const CodeNames* names;
  int bundle_fd;
  yuint64 bundle_size;
  bool read_failed = false;
};

yboolean source_write(yint fd, ypointer user_data, YError** error) {
  auto* job = static_cast<SourceJob*>(user_data);
  TextSink sink{fd, {}};
  append_source_head(&sink, *job->names, job->bundle_size);
  std::vector<yuint8> chunk(256 * 1024);
  yuint64 index = 0;
  while (index < job->bundle_size && !sink.failed) {
    ssize_t n = read(job->bundle_fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      job->read_failed = true;
      break;
    }
    append_byte_lines(&sink, chunk.data(), ysize(n), &index, job->bundle_size);
  }
  if (!job->read_failed) append_source_tail(&sink, *job->names);
  sink.flush();
  if (job->read_failed || sink.failed) {
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, "");
    return FALSE;
  }
  return TRUE;
}

bool source_file_write(const char* target, const char* bundle_name, const CodeNames& names) {
  int in = open(bundle_name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) {
    if (in >= 0) close(in);
    y_printerr("can't read back temporary file");
    return false;
  }
  SourceJob job{&names, in, yuint64(st.st_size)};
  bool ok = y_file_set_contents_stream(target, source_write, &job, nullptr);
  close(in);
  if (ok) return true;
  if (job.read_failed)
    y_printerr("can't read back temporary file");
  else
    y_printerr("can't write to file %s", target);
  return false;
}

// ---------------------------------------------------------------------------
// The dependency file.

// A file name as make reads it: blanks, '#' and '\' before them escaped,
// '$' doubled.
std::string make_escape(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

// "TARGET: DESCRIPTION FILE...", as compilers write with -MD: the output
// depends on the description and on every file it lists.
bool dependency_file_write(const char* name, const std::string& target, const char* srcfile,
                           const FileTable& files) {
  std::string text = make_escape(target) + ": " + make_escape(srcfile);
  for (const auto& entry : files.entries) text += " \\\n " + make_escape(entry.second->filename);
  text += "\n";
  y::Error error;
  if (!y_file_set_contents(name, text.data(), static_cast<yssize>(text.size()), error.out())) {
    y_printerr("%s\n", error.message());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The driver.

// The identifier stem derived from the description's file name.
std::string c_name_from_filename(const char* srcfile) {
  std::string base = y::take_string(y_path_get_basename(srcfile));
  size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  static const char first[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
  static const char later[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
  std::string out;
  for (size_t i = 0; i < base.size(); ++i) {
    const char c = base[i];
    if (c != '\0' && std::strchr(i == 0 ? first : later, c))
      out += c;
    else if (c == '-')
      out += '_';
  }
  return out;
}

// The default output name: next to the description, with the extension of
// the output kind.
std::string default_target(const char* srcfile, bool generate_source) {
  std::string dir = y::take_string(y_path_get_dirname(srcfile));
  std::string base = y::take_string(y_path_get_basename(srcfile));
  auto cut = [&base](const char* suffix) {
    if (y_str_has_suffix(base.c_str(), suffix)) base.resize(base.size() - std::strlen(suffix));
  };
  cut(".xml");
  if (generate_source) {
    cut(".yresource");
    base += ".c";
  } else if (!y_str_has_suffix(base.c_str(), ".yresource")) {
    base += ".yresource";
  }
  return y::take_string(y_build_filename(dir.c_str(), base.c_str(), nullptr));
}

char* find_program(const char* variable, const char* program) {
  if (const char* value = y_getenv(variable)) return y_strdup(value);
  return y_find_program_in_path(program);
}

// The command line: the option parser fills the raw fields, which this
// record owns.
struct Options {
  char* target = nullptr;
  char** sourcedir = nullptr;
  char* c_name = nullptr;
  char* dependency_file = nullptr;
  yboolean generate_automatic = FALSE, generate_source = FALSE, generate_header = FALSE;
  yboolean generate_dependencies = FALSE, manual_register = FALSE, internal = FALSE;
  const char* srcfile = nullptr;

  Options() = default;
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  ~Options() {
    y_free(target);
    y_strfreev(sourcedir);
    y_free(c_name);
    y_free(dependency_file);
  }
};

bool options_parse(Options* o, int* argc, char*** argv) {
  const YOptionEntry entries[] = {
      {"target", 0, 0, Y_OPTION_ARG_FILENAME, &o->target, N_("name of the output file"),
       N_("FILE")},
      {"sourcedir", 0, 0, Y_OPTION_ARG_FILENAME_ARRAY, &o->sourcedir,
       N_("The directories where files are to be read from (default to current directory)"),
       N_("DIRECTORY")},
      {"generate", 0, 0, Y_OPTION_ARG_NONE, &o->generate_automatic,
       N_("Generate output in the format selected for by the target filename extension"), nullptr},
      {"generate-header", 0, 0, Y_OPTION_ARG_NONE, &o->generate_header,
       N_("Generate source header"), nullptr},
      {"generate-source", 0, 0, Y_OPTION_ARG_NONE, &o->generate_source,
       N_("Generate sourcecode used to link in the resource file into your code"), nullptr},
      {"generate-dependencies", 0, 0, Y_OPTION_ARG_NONE, &o->generate_dependencies,
       N_("Generate dependency list"), nullptr},
      {"manual-register", 0, 0, Y_OPTION_ARG_NONE, &o->manual_register,
       N_("Don't automatically create and register resource"), nullptr},
      {"internal", 0, 0, Y_OPTION_ARG_NONE, &o->internal,
       N_("Don't export functions; declare them Y_GNUC_INTERNAL"), nullptr},
      {"c-name", 0, 0, Y_OPTION_ARG_STRING, &o->c_name,
       N_("C identifier name used for the generated source code"), nullptr},
      // Hidden: the help text is fixed. Build systems use it to know when to
      // run the compiler again.
      {"dependency-file", 0, Y_OPTION_FLAG_HIDDEN, Y_OPTION_ARG_FILENAME, &o->dependency_file,
       N_("Write a make rule naming the files the output is made from to FILE"), N_("FILE")},
      {nullptr, 0, 0, Y_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};

  y::OptionContextPtr context(y_option_context_new(N_("FILE")));
  y_option_context_set_translation_domain(context.get(), Y_GETTEXT_PACKAGE);
  y_option_context_set_summary(
      context.get(), N_("Compile a resource specification into a resource file.\n"
                        "Resource specification files have the extension .yresource.xml,\n"
                        "and the resource file have the extension called .yresource."));
  y_option_context_add_main_entries(context.get(), entries, Y_GETTEXT_PACKAGE);
  y::Error error;
  if (!y_option_context_parse(context.get(), argc, argv, error.out())) {
    y_printerr("%s\n", error.message());
    return false;
  }
  context.reset();
  if (*argc != 2) {
    y_printerr(_("You should give exactly one file name\n"));
    return false;
  }
  o->srcfile = (*argv)[1];
  return true;
}

// The output name; "--generate" picks the kind from it.
std::string target_settle(Options* o) {
  if (!o->target) return default_target(o->srcfile, o->generate_source);
  if (o->generate_automatic) {
    if (y_str_has_suffix(o->target, ".c"))
      o->generate_source = TRUE;
    else if (y_str_has_suffix(o->target, ".h"))
      o->generate_header = TRUE;
  }
  return o->target;
}

// Writes the bundle, and the header or source built on it.
bool outputs_write(const Options& o, const std::string& target, const ParsedResources& parsed) {
  const bool code = o.generate_source || o.generate_header;
  CodeNames names;
  if (code) names.c_name = o.c_name ? o.c_name : c_name_from_filename(o.srcfile);
  names.c_name_no_underscores = names.c_name.c_str() + std::strspn(names.c_name.c_str(), "_");
  names.linkage = o.internal ? "Y_GNUC_INTERNAL" : "extern";
  names.manual_register = o.manual_register;

  TempFile temp_bundle;  // the bundle behind generated source; always removed
  std::string binary_target = code ? std::string() : target;
  if (o.generate_source) {
    char* name = nullptr;
    int fd = y_file_open_tmp(nullptr, &name, nullptr);
    if (fd < 0) {
      y_printerr("Can't open temp file\n");
      return false;
    }
    close(fd);
    temp_bundle.name = y::take_string(name);
    binary_target = temp_bundle.name;
  }
  if (!binary_target.empty()) {
    y::Error error;
    if (!write_to_file(parsed.bundle.get(), binary_target.c_str(), error.out())) {
      y_printerr("%s\n", error.message());
      return false;
    }
  }
  if (o.generate_header) return output_write(target.c_str(), header_text(names));
  if (o.generate_source) return source_file_write(target.c_str(), binary_target.c_str(), names);
  return true;
}

int compile(int argc, char** argv) {
  Options o;
  if (!options_parse(&o, &argc, &argv)) return 1;

  std::vector<std::string> sourcedir_list;
  if (o.sourcedir) {
    for (char** d = o.sourcedir; *d; ++d) sourcedir_list.emplace_back(*d);
    sourcedirs = &sourcedir_list;
  }
  y::CharPtr xmllint_owner(find_program("XMLLINT", "xmllint"));
  xmllint = xmllint_owner.get();
  if (!xmllint)
    y_printerr("XMLLINT not set and xmllint not found in path; skipping xml preprocessing.\n");
  y::CharPtr pixdata_owner(find_program("MURL_PIXBUF_PIXDATA", "murl-pixbuf-pixdata"));
  murl_pixbuf_pixdata = pixdata_owner.get();

  const std::string target = target_settle(&o);
  std::optional<ParsedResources> parsed = parse_resource_file(o.srcfile, !o.generate_dependencies);
  if (!parsed) return 1;

  if (o.generate_dependencies) {
    // Combined with source or header output, the list is all that is made:
    // no data was collected for a bundle.
    for (const auto& entry : parsed->files->entries)
      y_print("%s\n", entry.second->filename.c_str());
  } else if (!outputs_write(o, target, *parsed)) {
    return 1;
  }
  if (o.dependency_file &&
      !dependency_file_write(o.dependency_file, target, o.srcfile, *parsed->files))
    return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  y_i18n_init_tool();
  // Allocation failures of the standard containers end here, as a message
  // and a failure status, never as the runtime's text.
  try {
    return compile(argc, argv);
  } catch (const std::bad_alloc&) {
    y_printerr(_("%s: not enough memory\n"), "yexa-compile-resources");
  } catch (const std::exception&) {
    y_printerr(_("%s: internal error\n"), "yexa-compile-resources");
  }
  return 1;
}
