#ifndef TESSRA_H
#define TESSRA_H

// Umbrella header of the toolkit stand-in (libtessra_32.so.0).
#include "TESSRAinit.h"
#include "TESSRAdb_client_c.h"
#include "TESSRAdb_server_c.h"
#include "TESSRAmisc_observer_c.h"
#include "TESSRAmisc_subject_c.h"
#include "TESSRAnet_datapack_c.h"
#include "TESSRAnet_rpcCaller_c.h"
#include "TESSRAnet_rpcManager_c.h"
#include "TESSRAnet_socketbase_c.h"
#include "TESSRAnet_tcpClient_c.h"
#include "TESSRAnet_tcpReflectorClient_c.h"
#include "TESSRAnet_tcpReflector_c.h"
#include "TESSRAnet_tcpServer_c.h"
#include "TESSRAnet_udp_c.h"
#include "TESSRAnet_workerServer_c.h"
#include "TESSRAts_mutex_c.h"
#include "TESSRAtest_hooks.h"
#include "molVaskKey_c.h"
#include "molVaskManager_c.h"

#endif
