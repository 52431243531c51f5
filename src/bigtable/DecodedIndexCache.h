// A process keeps the last index it decoded: a program that makes many calls on one register then
// decodes its index once, for as long as the index bytes in the file stay exactly those it was
// decoded from.
#pragma once

namespace apprepo {

// Forgets every kept index: the next opening decodes its file again, as a fresh process would.
void DropDecodedIndexes();

}  // namespace apprepo
