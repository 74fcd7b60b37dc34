#include "shown.hpp"
