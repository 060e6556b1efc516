// Translation set-up of the tools and the opt-in _() / N_() macros.
#include <yexa.h>

#if defined(_) || defined(N_)
#error "public headers must not define _() or N_()"
#endif

#define YEXA_I18N_MACROS
#include <yexa/yi18n.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

TEST(I18n, InitToolBindsTheDomainAndMakesItTheDefault) {
  y_i18n_init_tool();
  EXPECT_STREQ(textdomain(nullptr), "yexa20");
  EXPECT_STREQ(bindtextdomain("yexa20", nullptr), YEXA_LOCALEDIR);
  EXPECT_STREQ(bind_textdomain_codeset("yexa20", nullptr), "UTF-8");
  EXPECT_STREQ(y_i18n_get_localedir(), YEXA_LOCALEDIR);
}

TEST(I18n, MacrosTranslateAndMark) {
  static const char* marked = N_("Marked only");
  EXPECT_STREQ(marked, "Marked only");
  // No catalogue is installed for the test: gettext gives the text back.
  EXPECT_STREQ(_("Unknown command"), "Unknown command");
  EXPECT_EQ(y_dgettext(nullptr, "x"), std::string("x"));
}
