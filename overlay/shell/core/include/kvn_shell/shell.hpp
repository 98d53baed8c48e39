// Everything of the shell interface in one include.
#pragma once

#include "kvn_shell/app.hpp"
#include "kvn_shell/command.hpp"
#include "kvn_shell/geometry.hpp"
#include "kvn_shell/result.hpp"
#include "kvn_shell/state.hpp"
#include "kvn_shell/window.hpp"
