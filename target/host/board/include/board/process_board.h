/* A host program of the board's (a tool, or an interpreter that loads the
 * Lua module) runs on the simulated board its environment setting
 * FABRINO_BOARD names (see board/board.h). C and C++ alike. */
#ifndef BOARD_PROCESS_BOARD_H
#define BOARD_PROCESS_BOARD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Builds the board once per process, loading `default_layer` unless the
 * setting names another; it lives until the process ends, then shuts down
 * (saving the flash image, writing the clock log). No setting: no board, so
 * every device node is absent. Problems are reported on standard error,
 * prefixed by `program`. */
void board_process_start(const char* program, const char* default_layer);

#ifdef __cplusplus
}
#endif

#endif
