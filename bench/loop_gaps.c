/* Preloaded into the program by bench/download_bench.py: measures how long the main loop goes
 * without running a low-priority source. A timer of idle priority is due every 5 ms; once a
 * second the longest time between two of its runs in that second is appended to
 * $TANDEMORA_LOOP_GAPS_DIR/<pid> as "<CLOCK_MONOTONIC µs> <longest gap µs>". A process whose loop
 * never runs (the launcher) writes nothing. */
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static gint64 last;
static gint64 window_start;
static gint64 longest;
static char path[4096];

static gboolean tick(gpointer data) {
    (void)data;
    const gint64 now = g_get_monotonic_time();
    if (last && now - last > longest) longest = now - last;
    last = now;
    if (!window_start) window_start = now;
    if (now - window_start >= G_USEC_PER_SEC) {
        FILE* f = fopen(path, "a");
        if (f) {
            fprintf(f, "%lld %lld\n", (long long)now, (long long)longest);
            fclose(f);
        }
        window_start = now;
        longest = 0;
    }
    return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) static void start(void) {
    const char* dir = getenv("TANDEMORA_LOOP_GAPS_DIR");
    if (!dir) return;
    snprintf(path, sizeof path, "%s/%ld", dir, (long)getpid());
    g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, 5, tick, NULL, NULL);
}
