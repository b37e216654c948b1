#pragma once

#include "SurfelInterface.h"
