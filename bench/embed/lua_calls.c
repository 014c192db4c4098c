/* quorvin_calls.c's two measures with Lua 5.4's C API: a lua_CFunction
 * called from Lua, and a Lua function called with lua_pcall.
 *
 *   lua_calls N */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

/* Reads the monotonic clock, so setting the system time can't distort a measurement; only the
   difference between two readings means anything. */
static double seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* Lua takes the returned count of values from the top of the stack, so pushing a copy of argument
   1 and returning 1 yields x. */
static int id(lua_State *L) {
  lua_pushvalue(L, 1);
  return 1;
}

/* The time includes compiling the chunk, once per run whatever n is. The body is pasted in as a
   statement, and the whole chunk must fit in 256 bytes. */
static double timeLoop(lua_State *L, const char *body, long n) {
  char text[256];
  snprintf(text, sizeof text, "local i = 0 while i < %ld do %s i = i + 1 end", n, body);
  const double start = seconds();
  if (luaL_dostring(L, text) != LUA_OK) {
    fprintf(stderr, "%s\n", lua_tostring(L, -1));
    exit(1);
  }
  return seconds() - start;
}

int main(int argc, char **argv) {
  const long n = argc > 1 ? atol(argv[1]) : 1000000;
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  lua_register(L, "id", id);

  /* Baseline to subtract: with n = 1000000, 0.01 s empty and 0.05 s with the call give 40 ns per
     call. */
  const double empty = timeLoop(L, "", n);
  const double withCall = timeLoop(L, "id(i)", n);
  printf("host function called from Lua: %.1f ns per call (loop %.1f ns)\n", (withCall - empty) / (double)n * 1e9,
         withCall / (double)n * 1e9);

  luaL_dostring(L, "function f(x) return x end");
  /* For reference: the same function called from Lua. */
  const double fromLua = timeLoop(L, "f(i)", n);
  printf("Lua function called from Lua: %.1f ns per call\n", (fromLua - empty) / (double)n * 1e9);
  const double start = seconds();
  for (long i = 0; i < n; ++i) {
    /* lua_pcall consumes the function and its argument, so f is fetched again on each pass, and
       that lookup is timed too. */
    lua_getglobal(L, "f");
    lua_pushinteger(L, i);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) return 1;
    lua_pop(L, 1);
  }
  const double called = seconds() - start;
  printf("Lua function called from the host: %.1f ns per call\n", called / (double)n * 1e9);
  lua_close(L);
  return 0;
}
