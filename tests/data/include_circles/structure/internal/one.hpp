#pragma once
#include "structure/readpdb.hpp"
