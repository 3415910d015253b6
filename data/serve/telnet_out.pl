# make serve's telnet output filter: the door's bytes (stdin, from its pty) to the caller's
# connection (stdout), each 0xFF doubled as telnet wants. When the door has ended the connection
# is hung up, so that the caller's client sees it close.
use strict;
use warnings;
use Socket qw(SHUT_RDWR);

binmode STDIN;
binmode STDOUT;
while (sysread(STDIN, my $in, 4096)) {
    $in =~ s/\xff/\xff\xff/g;
    while (length $in) {
        my $n = syswrite(STDOUT, $in) // exit 0;
        substr($in, 0, $n) = '';
    }
}
shutdown(STDOUT, SHUT_RDWR);
