// Translation set-up shared by the translated tools.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <libintl.h>
#include <string>

#ifndef YEXA_LOCALEDIR
#define YEXA_LOCALEDIR "/usr/local/share/locale"
#endif
#ifndef YEXA_LOCALEDIR_FROM_BINDIR
#define YEXA_LOCALEDIR_FROM_BINDIR "../share/locale"
#endif

namespace {

// The catalogues of the tree the running program belongs to: the program's
// folder plus the install's bindir-to-localedir path, when that folder
// exists. A tree installed with `cmake --install --prefix OTHER` thus uses
// OTHER's catalogues; the build tree and programs outside bindir have none
// there and use the compiled path.
std::string localedir_resolve() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return YEXA_LOCALEDIR;
  exe[n] = '\0';
  char* slash = std::strrchr(exe, '/');
  if (!slash) return YEXA_LOCALEDIR;
  std::string dir(exe, slash - exe + 1);
  dir += YEXA_LOCALEDIR_FROM_BINDIR;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return YEXA_LOCALEDIR;
  return dir;
}

const std::string& localedir() {
  static const std::string dir = localedir_resolve();
  return dir;
}

}  // namespace

extern "C" {

void y_i18n_init_tool(void) {
  // Every category, as the tools' command lines are described: the
  // messages need LC_MESSAGES and LC_CTYPE, the rest is what users expect of
  // "the locale from the environment".
  setlocale(LC_ALL, "");
  bindtextdomain(Y_GETTEXT_PACKAGE, localedir().c_str());
  bind_textdomain_codeset(Y_GETTEXT_PACKAGE, "UTF-8");
  textdomain(Y_GETTEXT_PACKAGE);
}

const ychar* y_i18n_get_localedir(void) {
  return localedir().c_str();
}

const ychar* y_dgettext(const ychar* domain, const ychar* text) {
  // gettext("") returns the catalogue header, never what a caller wants.
  if (!text || !*text || !domain) return text;
  return dgettext(domain, text);
}

}  // extern "C"
