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
}

}  // namespace pemra
