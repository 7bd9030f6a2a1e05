#include "link/rclink.h"

LegacyLinkState legacy_link;
void rclink_bind() {}
void rclink_receive() {}
