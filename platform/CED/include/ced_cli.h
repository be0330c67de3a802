#ifndef CED_CLI_H
#define CED_CLI_H

/* The client calls of the CED event display used here. This CED draws into a
 * recording kept in the process (see ced_picture.h), which can be read back
 * and written out as an SVG picture, instead of sending to a display server.
 *
 * Colours are 0xRRGGBB; types and sizes are CED's (hit type 0 is a point).
 *
 * Threads: each thread has its own recording. These calls may be made from
 * several threads at once; each draws into, clears and sends the recording of
 * the calling thread only, so one event is drawn, sent and read back on one
 * thread. With a single thread they behave as one recording per process. */

#ifdef __cplusplus
extern "C" {
#endif

/* Starts a new event: forgets everything drawn so far. */
void ced_new_event(void);

/* Ends the drawing of an event; the recording stays until the next ced_new_event. */
void ced_send_event(void);

/* A hit at (x, y, z). */
void ced_hit(float x, float y, float z, unsigned type, unsigned size, unsigned color);

/* A line from (x0, y0, z0) to (x1, y1, z1); `id` ties it to an event-data object. */
void ced_line_ID(float x0, float y0, float z0, float x1, float y1, float z1, unsigned type, unsigned width,
                 unsigned color, unsigned id);

#ifdef __cplusplus
}
#endif

#endif
