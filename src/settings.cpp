/*
 * Defines the settings with their starting values, which reset_settings assigns again so that
 * nothing set for one run carries into the next.
 */
#include "settings.h"

namespace pemra {

int32_t write_format = 0;
int32_t write_all = 0;
int32_t dump_input = 0;
int32_t MacPalette = 0;
int32_t cvtICNp = 1;
int32_t cvticsp = 1;
int32_t cvticl4 = 1;
int32_t cvtics4 = 1;
int32_t XBMforg = 15;
int32_t XBMback = -1;
int32_t XBMrevbits = 1;
std::string color_db_file = default_color_db;
bool color_db_given = false;
int32_t quiet = 0;
int32_t list_icons = 0;
std::string icon_selection;
int32_t keep_palette_only = 0;
int32_t clr_rows_when_written = 0;
int32_t reductions_in_background = 0;
int32_t mac_all_icons = 0;

// Each default stands both here and in the definitions above, so a changed default or a new
// setting has to be entered in both places.
void reset_settings() {
  write_format = 0;
  write_all = 0;
  dump_input = 0;
  MacPalette = 0;
  cvtICNp = cvticsp = cvticl4 = cvtics4 = 1;
  XBMforg = 15;
  XBMback = -1;
  XBMrevbits = 1;
  color_db_file = default_color_db;
  color_db_given = false;
  quiet = 0;
  list_icons = 0;
  icon_selection.clear();
  keep_palette_only = 0;
  clr_rows_when_written = 0;
  reductions_in_background = 0;
  mac_all_icons = 0;
}

}  // namespace pemra
