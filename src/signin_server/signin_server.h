#pragma once
// The local web server of the browser sign-in, built as a module of its own (loaded with dlopen
// when a sign-in starts) so that the program does not load the HTTP and TLS libraries under it at
// start-up. The interface is plain C: one entry point returns a table of functions.
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEMBLE_SIGNIN_SERVER_ABI 1
#define ZEMBLE_SIGNIN_SERVER_ENTRY "zemble_signin_server_entry"

// One request, borrowed for the length of a call.
struct zemble_signin_request {
  const char* method;
  const char* target;
  const char* body;
  size_t body_size;
  // The first value of header `name` (any letter case), "" when absent; valid during the call.
  const char* (*header)(const struct zemble_signin_request* self, const char* name);
  const void* impl;
};

// The response under construction; `status` is read back after the call.
struct zemble_signin_response {
  int status;
  int has_body;
  void (*set_content)(struct zemble_signin_response* self, const char* data, size_t size,
                      const char* content_type);
  void* impl;
};

typedef void (*zemble_signin_handler)(void* user, const struct zemble_signin_request* request,
                                      struct zemble_signin_response* response);

struct zemble_signin_route {
  const char* method;   // "GET" or "POST"
  const char* pattern;  // a path pattern (regular expression)
  zemble_signin_handler handler;
};

struct zemble_signin_config {
  void* user;  // passed to every callback
  size_t payload_max_length;
  int read_timeout_seconds;
  int write_timeout_seconds;
  size_t keep_alive_max_count;
  const struct zemble_signin_route* routes;
  size_t route_count;
  // Runs before routing; nonzero means the response is complete.
  int (*pre_routing)(void* user, const struct zemble_signin_request* request,
                     struct zemble_signin_response* response);
  // Runs for answers with a status of 400 or more.
  zemble_signin_handler error;
  // Runs after each answer.
  void (*log)(void* user, const struct zemble_signin_request* request,
              const struct zemble_signin_response* response);
};

struct zemble_signin_server_api {
  int abi;
  // A server that serves one request at a time; null when it cannot be made.
  void* (*create)(const struct zemble_signin_config* config);
  // Binds to `host`:`port` (0: any free port). Returns the port, or -1 with errno set.
  int (*bind)(void* server, const char* host, int port);
  // Serves until stopped; nonzero when it ended normally.
  int (*listen_after_bind)(void* server);
  // Asks a serving loop to end; acts only once the loop runs.
  void (*stop)(void* server);
  void (*destroy)(void* server);
};

const struct zemble_signin_server_api* zemble_signin_server_entry(void);

#ifdef __cplusplus
}
#endif
