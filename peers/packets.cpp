#include "peers/packets.h"
