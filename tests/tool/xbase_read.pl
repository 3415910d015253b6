#!/usr/bin/perl
# Reads one of our tables with Debian's XBase module, which shares no code with our engine, and
# prints what it sees: every record, then each named tag's record numbers in stored key order.
#   usage: xbase_read.pl TABLE.dbf INDEX.cdx [TAG:char|TAG:num ...]
# Output lines:  record RECNO DELETED VALUE|VALUE|...   and   tag NAME RECNO RECNO ...
# A tag the module cannot read prints "tagerror NAME reason".
use strict;
use warnings;
use XBase;
use XBase::Index;

my ($dbf, $cdx, @tags) = @ARGV;
die "usage: xbase_read.pl TABLE.dbf INDEX.cdx [TAG:TYPE ...]\n" unless defined $cdx;

# The table alone: our CDX is read below, tag by tag, without the module's automatic opening.
my $table = XBase->new(name => $dbf, ignorememo => 1) or die XBase->errstr . "\n";
my @types = $table->field_types;
for my $i (0 .. $table->last_record) {
    my ($deleted, @values) = $table->get_record($i);
    die "record " . ($i + 1) . ": " . $table->errstr . "\n" unless defined $deleted;
    for my $f (0 .. $#values) {
        my $v = $values[$f];
        $v = '' unless defined $v;
        if ($types[$f] eq 'C') { $v =~ s/ +$//; }
        elsif ($v ne '') { $v = 0 + $v; }
        $values[$f] = $v;
    }
    print "record ", $i + 1, " ", ($deleted ? 1 : 0), " ", join('|', @values), "\n";
}

for my $tagdesc (@tags) {
    my ($name, $type) = split /:/, $tagdesc;
    my $index = XBase::Index->new($cdx, tag => uc($name), type => ($type eq 'num' ? 'N' : 'C'));
    if (!$index) { print "tagerror $name ", XBase::Index->errstr, "\n"; next; }
    if (!$index->prepare_select) { print "tagerror $name ", $index->errstr, "\n"; next; }
    my @order;
    while (my ($key, $recno) = $index->fetch) { push @order, $recno; }
    print "tag $name", map({ " $_" } @order), "\n";
}
