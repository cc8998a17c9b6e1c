// X11 bitmap (XBM) text parser.
#pragma once

namespace pemra {


}  // namespace pemra
