#pragma once
#include "structure/commandline.hpp"
