// A recursive lock over a Windows critical section, and its scope guard.
#pragma once

#include <windows.h>

class CCritSec {
  public:
    CCritSec() { InitializeCriticalSection(&m_cs); }
    ~CCritSec() { DeleteCriticalSection(&m_cs); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() { EnterCriticalSection(&m_cs); }
    void Unlock() { LeaveCriticalSection(&m_cs); }
    // For waiting on a condition variable with this lock held.
    CRITICAL_SECTION* NativeHandle() { return &m_cs; }

  private:
    CRITICAL_SECTION m_cs;
};

class CAutoLock {
  public:
    explicit CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

  private:
    CCritSec* m_pLock;
};
