// Fixture of the header check: a sound umbrella header.
#pragma once

#include "common/base.hpp"
#include "geometry/no_visibility.hpp"
#include "structure/root_relative.hpp"
#include "structure/private_include.hpp"
