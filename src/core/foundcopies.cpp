/*
 * Both setters compare first, store, then emit, so a listener reads the new value and a repeated
 * one stays silent.
 */
#include "core/foundcopies.h"

void FoundCopies::setCopies(const QList<FoundCopy>& copies) {
    if (copies == copies_)
        return;
    copies_ = copies;
    emit changed();
}

void FoundCopies::setSearch(Search search) {
    if (search == search_)
        return;
    search_ = search;
    emit changed();
}
