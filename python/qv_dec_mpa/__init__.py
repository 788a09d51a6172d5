"""Bit-exact MPEG audio Layer I-III decoding to NumPy arrays.

    pcm, sample_rate = qv_dec_mpa.decode("song.mp3")            # int16, shape (samples, channels)
    qv_dec_mpa.info("song.mp3")["duration"]                        # seconds, exact
    for block in qv_dec_mpa.Decoder("song.mp3", blocksize=4096):  # streaming, with seek() and tell()
        ...

decode_many decodes a whole collection on local threads or on a Dask cluster.
"""

from ._qv_dec_mpa import DecodeError, Decoder, FormatChangeError, __version__, decode, info
from ._many import decode_many

__all__ = ["decode", "info", "Decoder", "decode_many", "DecodeError", "FormatChangeError", "__version__"]
