#include "structure/internal/one.hpp"
