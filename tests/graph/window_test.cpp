#include "graph_env.h"
