// The worker pool of one super-resolution handle: a fixed set of threads taking jobs from a
// first-in-first-out queue, and a done counter the submitter waits on.
//
// Jobs may be added from any thread; the done count is reset and waited on by the one
// thread that owns the handle. A job calls thread_pool_job_done when it has finished.
// Messages go to standard output, as the library has always written them there.
#ifndef CAMERA_EFFECTS_SR_THREAD_POOL_H_
#define CAMERA_EFFECTS_SR_THREAD_POOL_H_

#include <pthread.h>

namespace kwelsr {

struct thread_pool_t;

struct pool_job_t {
  void (*function)(void* argument);
  void* argument;
  pool_job_t* next;
};

struct pool_worker_arg_t {
  int index;
  thread_pool_t* pool;
};

struct thread_pool_t {
  pthread_mutex_t queue_lock;  // guards queue_head, queue_tail, pending and shutdown
  pthread_cond_t queue_ready;  // a job was queued, or shutdown began
  pthread_mutex_t pro_lock;    // guards done
  pthread_cond_t pro_ready;    // a job finished
  pool_job_t* queue_head;
  pool_job_t* queue_tail;
  int shutdown;
  pthread_t* threadid;
  int* thread_creatflag;  // 1 where the worker started
  int max_thread_num;
  int pending;
  int done;
  pool_worker_arg_t* worker_args;
};

// Starts one thread; pthread_create in production, a failing stand-in in tests.
using thread_start_fn = int (*)(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*),
                                void* arg);

// Creates a pool of `n` workers into *pool. Returns 0 when at least one worker started
// (the pool then runs every job on the workers it has), else -1 with *pool null.
int thread_pool_create(thread_pool_t** pool, int n);
int thread_pool_create_with(thread_pool_t** pool, int n, thread_start_fn start);

// Queues function(argument). Returns 0, or -1 when the job node cannot be allocated (the
// job is then not queued).
int thread_pool_add_job(thread_pool_t* pool, void (*function)(void*), void* argument);

void thread_pool_reset_done(thread_pool_t* pool);
void thread_pool_job_done(thread_pool_t* pool);
// Blocks until the done count equals n.
void thread_pool_wait_done(thread_pool_t* pool, int n);

// Stops and joins the workers (queued jobs are dropped) and frees the pool. Returns 0, or
// -1 when a join failed or the pool was already shutting down.
int thread_pool_destroy(thread_pool_t* pool);

}  // namespace kwelsr

#endif  // CAMERA_EFFECTS_SR_THREAD_POOL_H_
