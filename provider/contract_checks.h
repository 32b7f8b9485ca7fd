// Checks of the host's side of the contract, in the Debug build only (where
// OMBREL_CHECK_CONTRACT is defined): a call into the filter made while
// another is running (from a second thread, or from the host mixer), and a
// driver record or an instance that is closed already or was never handed
// out by this module, stop the process at once with a message on stderr
// naming the service. Elsewhere every check is an empty inline function that
// costs nothing.
#ifndef OMBREL_CONTRACT_CHECKS_H
#define OMBREL_CONTRACT_CHECKS_H

struct DRIVER_STATE;
struct SAMPLE_STATE;

#ifdef OMBREL_CHECK_CONTRACT

// Marks a service as running from construction to destruction; aborts when
// another call is running already, naming both services.
class service_call {
   public:
    explicit service_call(const char *service);
    ~service_call();
    service_call(const service_call &) = delete;
    service_call &operator=(const service_call &) = delete;
};

// Abort unless the record is one this module opened and has not closed.
void check_driver(const char *service, const DRIVER_STATE *driver);
void check_instance(const char *service, const SAMPLE_STATE *state);

void note_driver_opened(const DRIVER_STATE *driver);
// Checks the record and that no instance opened on it is still open, then
// forgets it.
void note_driver_closing(const char *service, const DRIVER_STATE *driver);
void note_instance_opened(const SAMPLE_STATE *state, const DRIVER_STATE *driver);
// Checks the instance, then forgets it.
void note_instance_closing(const char *service, const SAMPLE_STATE *state);

#else

class service_call {
   public:
    explicit service_call(const char *) {}
};

inline void check_driver(const char *, const DRIVER_STATE *) {}
inline void check_instance(const char *, const SAMPLE_STATE *) {}
inline void note_driver_opened(const DRIVER_STATE *) {}
inline void note_driver_closing(const char *, const DRIVER_STATE *) {}
inline void note_instance_opened(const SAMPLE_STATE *, const DRIVER_STATE *) {}
inline void note_instance_closing(const char *, const SAMPLE_STATE *) {}

#endif

#endif
