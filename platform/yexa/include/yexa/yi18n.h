/* Translation set-up for the platform's tools.
 *
 * Every translated tool calls y_i18n_init_tool() first thing in main. Tools
 * that want the short _() and N_() macros define YEXA_I18N_MACROS before
 * including this header; public headers never impose them. */
#ifndef YEXA_YI18N_H
#define YEXA_YI18N_H

#include <yexa/ytypes.h>
#include <libintl.h>

Y_BEGIN_DECLS

#define Y_GETTEXT_PACKAGE "yexa20"

/* setlocale(LC_ALL, ""), binds "yexa20" to the installation's locale
 * directory with the codeset "UTF-8" and makes it the default domain. The
 * directory is the build setting, or the same place relative to the
 * program when its tree was installed to another prefix. */
void y_i18n_init_tool(void);
/* The locale directory the tools' catalogues are bound to. */
const ychar* y_i18n_get_localedir(void);
/* dgettext that leaves text alone when domain is NULL or text is empty. */
const ychar* y_dgettext(const ychar* domain, const ychar* text);

Y_END_DECLS

#endif /* YEXA_YI18N_H */

/* Outside the include guard, so that a tool gets the macros even when a
 * header it included earlier already pulled this one in. */
#ifdef YEXA_I18N_MACROS
#ifndef _
#define _(s) gettext(s)
#endif
#ifndef N_
#define N_(s) (s)
#endif
#endif
