/* The Lua module "nand" as C sees it: its opener, the dump helper it
 * exports, and what host builds add around it. */
#ifndef LUA_NAND_H
#define LUA_NAND_H

#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most a boot partition read may ask for at once (bytes). */
#define NAND_READ_LIMIT (64u << 20)

int luaopen_nand(lua_State* L);
/* Prints size bytes from buf as rows of 16. */
void dumpbuf(const unsigned char* buf, int size);

#ifdef NAND_HOST_BUILD
/* Tests only: stops the worker, removes its queue and semaphore, and lets
 * ispThreadInit start a new one. */
void nand_test_stop_worker(void);
#endif

#ifdef NAND_PROCESS_BOARD
/* A host process that loads the module runs it on the simulated board its
 * environment names (FABRINO_BOARD); once, at the first load. */
void nand_process_board_start(void);
#endif

#ifdef __cplusplus
}
#endif

#endif
