#include "structure/readpdb.hpp"
