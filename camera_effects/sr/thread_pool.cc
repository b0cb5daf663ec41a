/*
 * Runs queued function calls on a fixed set of pthreads and lets a caller wait until a batch of
 * them has finished. Two lock and condition pairs split the state: one guards the job list, its
 * pending count and the shutdown flag, the other the done count. A batch goes reset, add, wait,
 * and each job has to report its own completion, since a worker does not count the jobs it runs.
 */
#include "camera_effects/sr/thread_pool.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace kwelsr {
namespace {

void* pool_worker(void* raw) {
  pool_worker_arg_t* arg = static_cast<pool_worker_arg_t*>(raw);
  thread_pool_t* pool = arg->pool;
  for (;;) {
    pthread_mutex_lock(&pool->queue_lock);
    // Waking proves nothing by itself: another worker may have taken the job first, so the
    // condition is tested again under the lock.
    while (pool->pending == 0 && !pool->shutdown) {
      pthread_cond_wait(&pool->queue_ready, &pool->queue_lock);
    }
    // Shutdown is tested before the queue, so jobs still queued at that point are not run.
    if (pool->shutdown) {
      pthread_mutex_unlock(&pool->queue_lock);
      return nullptr;
    }
    pool->pending--;
    pool_job_t* job = pool->queue_head;
    pool->queue_head = job->next;
    // Taking the last node must clear the tail too, or the next add would link its job behind a
    // freed node.
    if (pool->queue_head == nullptr) pool->queue_tail = nullptr;
    pthread_mutex_unlock(&pool->queue_lock);
    // The lock is released by now, so other workers can take jobs while this one runs.
    job->function(job->argument);
    free(job);
  }
}

// Frees what a partly built pool holds; `inited` counts the locks and conditions made.
void release_pool(thread_pool_t* pool, int inited) {
  // Teardown runs in reverse order of creation: with inited = 2 only queue_ready and queue_lock
  // are destroyed. Arrays not yet allocated are null from calloc, which free accepts.
  if (inited > 3) pthread_cond_destroy(&pool->pro_ready);
  if (inited > 2) pthread_mutex_destroy(&pool->pro_lock);
  if (inited > 1) pthread_cond_destroy(&pool->queue_ready);
  if (inited > 0) pthread_mutex_destroy(&pool->queue_lock);
  free(pool->threadid);
  free(pool->thread_creatflag);
  free(pool->worker_args);
  free(pool);
}

}  // namespace

int thread_pool_create(thread_pool_t** out, int n) {
  return thread_pool_create_with(out, n, pthread_create);
}

int thread_pool_create_with(thread_pool_t** out, int n, thread_start_fn start) {
  *out = nullptr;
  if (n <= 0) return -1;
  thread_pool_t* pool = static_cast<thread_pool_t*>(calloc(1, sizeof(thread_pool_t)));
  if (pool == nullptr) {
    printf("can't alloc thread pool");
    return -1;
  }
  int err = pthread_mutex_init(&pool->queue_lock, nullptr);
  if (err != 0) {
    printf("can't init pool->queue_lock err:%d\n", err);
    release_pool(pool, 0);
    return -1;
  }
  err = pthread_cond_init(&pool->queue_ready, nullptr);
  if (err != 0) {
    printf("can't init pool->queue_ready err:%d\n", err);
    release_pool(pool, 1);
    return -1;
  }
  err = pthread_mutex_init(&pool->pro_lock, nullptr);
  if (err != 0) {
    printf("can't init pool->pro_lock err:%d\n", err);
    release_pool(pool, 2);
    return -1;
  }
  err = pthread_cond_init(&pool->pro_ready, nullptr);
  if (err != 0) {
    printf("can't init pool->pro_ready err:%d\n", err);
    release_pool(pool, 3);
    return -1;
  }
  pool->max_thread_num = n;
  pool->threadid = static_cast<pthread_t*>(calloc(n, sizeof(pthread_t)));
  if (pool->threadid == nullptr) {
    printf("can't malloc threadid");
    release_pool(pool, 4);
    return -1;
  }
  pool->thread_creatflag = static_cast<int*>(calloc(n, sizeof(int)));
  pool->worker_args = static_cast<pool_worker_arg_t*>(calloc(n, sizeof(pool_worker_arg_t)));
  if (pool->thread_creatflag == nullptr || pool->worker_args == nullptr) {
    printf("can't malloc thread_creatflag");
    release_pool(pool, 4);
    return -1;
  }
  int started = 0;
  for (int i = 0; i < n; ++i) {
    // The argument lives in the pool, not on this stack, because the thread may read it after the
    // loop has moved on.
    pool->worker_args[i] = {i, pool};
    err = start(&pool->threadid[i], nullptr, pool_worker, &pool->worker_args[i]);
    if (err != 0) {
      printf("can't create thread: %s\n", strerror(err));
      // A failed start is tolerated: if only i = 2 of 4 fails, the flags read 1, 1, 0, 1 and three
      // workers share the queue.
      continue;
    }
    pool->thread_creatflag[i] = 1;
    ++started;
  }
  if (started == 0) {
    printf("all LTM thread create failed.");
    release_pool(pool, 4);
    return -1;
  }
  *out = pool;
  return 0;
}

int thread_pool_add_job(thread_pool_t* pool, void (*function)(void*), void* argument) {
  pool_job_t* job = static_cast<pool_job_t*>(malloc(sizeof(pool_job_t)));
  if (job == nullptr) return -1;
  *job = {function, argument, nullptr};
  pthread_mutex_lock(&pool->queue_lock);
  if (pool->queue_tail == nullptr) {
    pool->queue_head = job;
  } else {
    pool->queue_tail->next = job;
  }
  pool->queue_tail = job;
  pool->pending++;
  pthread_mutex_unlock(&pool->queue_lock);
  pthread_cond_signal(&pool->queue_ready);
  return 0;
}

// Call this before adding the batch's first job; a later reset could erase a finished job's mark
// and leave the waiter short of its count.
void thread_pool_reset_done(thread_pool_t* pool) {
  pthread_mutex_lock(&pool->pro_lock);
  pool->done = 0;
  pthread_mutex_unlock(&pool->pro_lock);
}

void thread_pool_job_done(thread_pool_t* pool) {
  pthread_mutex_lock(&pool->pro_lock);
  pool->done++;
  pthread_mutex_unlock(&pool->pro_lock);
  pthread_cond_signal(&pool->pro_ready);
}

void thread_pool_wait_done(thread_pool_t* pool, int n) {
  // The wait ends only when the count equals n exactly, so n must match the number of completions
  // reported since the reset.
  pthread_mutex_lock(&pool->pro_lock);
  while (pool->done != n) pthread_cond_wait(&pool->pro_ready, &pool->pro_lock);
  pthread_mutex_unlock(&pool->pro_lock);
}

int thread_pool_destroy(thread_pool_t* pool) {
  pthread_mutex_lock(&pool->queue_lock);
  if (pool->shutdown) {
    pthread_mutex_unlock(&pool->queue_lock);
    return -1;
  }
  pool->shutdown = 1;
  pthread_mutex_unlock(&pool->queue_lock);
  // Every idle worker has to wake and exit, so one signal would not be enough.
  pthread_cond_broadcast(&pool->queue_ready);

  bool join_failed = false;
  for (int i = 0; i < pool->max_thread_num; ++i) {
    if (pool->thread_creatflag[i] != 1) continue;
    int err = pthread_join(pool->threadid[i], nullptr);
    if (err != 0) {
      printf("pthread_join fail: %s , i:%d , threadid:%ld\n", strerror(err), i,
             static_cast<long>(pool->threadid[i]));
      join_failed = true;
    }
  }
  // The workers have been joined, so the leftover nodes are freed without the lock; their
  // arguments are left alone.
  while (pool->queue_head != nullptr) {
    pool_job_t* next = pool->queue_head->next;
    free(pool->queue_head);
    pool->queue_head = next;
  }
  release_pool(pool, 4);
  return join_failed ? -1 : 0;
}

}  // namespace kwelsr
