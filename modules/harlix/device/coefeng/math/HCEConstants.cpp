// Library-wide numeric constants of the coefficient engine (both builds).

#include "HCEConstants.h"

#include <cmath>

const double gHCETenPowMinus2 = std::pow(10.0, -2.0);
const double gHCETenPowMinus3 = std::pow(10.0, -3.0);
