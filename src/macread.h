// Macintosh resource-fork reader: the four icon resource kinds into generic icons.
#pragma once

namespace pemra {

void read_mac_file();
void reset_macread_state();

}  // namespace pemra
