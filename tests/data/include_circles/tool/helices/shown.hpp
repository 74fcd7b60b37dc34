#pragma once
#include "tool/helices/beside.hpp"
