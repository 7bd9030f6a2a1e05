#pragma once
// Builders for the datagrams the program receives, and a parser for the ack it sends: the other
// side of each link, for tests, tools and fuzzing. The program itself never builds these.
#include "link/packet.h"
