// Translation set-up shared by the translated tools.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <clocale>
#include <libintl.h>

#ifndef YEXA_LOCALEDIR
#define YEXA_LOCALEDIR "/usr/local/share/locale"
#endif

extern "C" {

void y_i18n_init_tool(void) {
  setlocale(LC_ALL, "");
  bindtextdomain(Y_GETTEXT_PACKAGE, YEXA_LOCALEDIR);
  bind_textdomain_codeset(Y_GETTEXT_PACKAGE, "UTF-8");
  textdomain(Y_GETTEXT_PACKAGE);
}

const ychar* y_i18n_get_localedir(void) { return YEXA_LOCALEDIR; }

const ychar* y_dgettext(const ychar* domain, const ychar* text) {
  // gettext("") returns the catalogue header, never what a caller wants.
  if (!text || !*text || !domain) return text;
  return dgettext(domain, text);
}

}  // extern "C"
