#include "output_stream.h"

SF_VIRTUAL_IO output_stream::io = {
    [](void *self) { return of(self).length(); },
    [](sf_count_t offset, int whence, void *self) { return of(self).seek(offset, whence); },
    [](void *to, sf_count_t count, void *self) { return of(self).read(to, count); },
    [](const void *from, sf_count_t count, void *self) { return of(self).write(from, count); },
    [](void *self) { return of(self).seek(0, SEEK_CUR); },
};
