// Layer I and II constants as printed in ISO/IEC 11172-3: scale factors (Table 3-B.1) and the
// C and D requantisation columns of Table 3-B.4.
#pragma once

namespace mpa {

extern const double scalefactor_table[64];  // entry 63 = 1e-20 for subbands without allocation
extern const double quant_C[17];
extern const double quant_D[17];

}  // namespace mpa
