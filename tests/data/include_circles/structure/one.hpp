#pragma once
#include "structure/two.hpp"
